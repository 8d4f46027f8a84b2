/* The pixel types of camera frames, one vocabulary for every library: library Trackcal reads
 * Z-stacks of any of them, library Vandrel's sessions the unsigned ones. Pixels are in the
 * machine's byte order. */
#ifndef PIXELTYPES_H
#define PIXELTYPES_H

#define TRACKER_PIXEL_UINT8 1
#define TRACKER_PIXEL_UINT16 2
#define TRACKER_PIXEL_FLOAT32 3
#define TRACKER_PIXEL_FLOAT64 4

#endif
