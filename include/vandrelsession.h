/* Tracker sessions of library Vandrel, for live acquisition and long recordings: the same
 * beads with the same calibration tables, call after call. A session allocates its device
 * buffers, packs its tables and plans its transforms once, when it is opened; each call then
 * measures a block of frames that the host holds in its own buffer, as a plain pointer with a
 * row pitch. With the default lateral method the results are those of the Vandrel export for
 * the same batch.
 *
 * Threads: one session is used by one host thread at a time; different sessions may be used
 * from different threads at once, and on a GPU each session's work goes to a stream of its
 * own, so that one session's copies overlap another's kernels. A call on a session that
 * another thread's call is using is refused: it returns non-zero, measures nothing and touches
 * nothing of the session, and VandrelSessionMessage tells the refused thread so. A close
 * while another thread's call runs does not free the session under that call: the session is
 * freed when the call returns. */
#ifndef VANDREL_SESSION_H
#define VANDREL_SESSION_H

#include "arrayhandles.h"
#include "beadtables.h"
#include "pixeltypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VandrelSession VandrelSession;

/* The lateral methods of a session. Cross-arm, the default, gives the Vandrel export's X and
 * Y. Quadrant interpolation starts from the cross-arm result and forms the radial profiles of
 * the four quadrants of the disc of radius cross / 2 around it; it moves the centre to where
 * the left and right halves, and the top and bottom halves, mirror each other. It uses every
 * pixel of the disc and has no pull toward whole pixels: on the synthetic beads its X and Y
 * spread about 1.2 times the Cramer-Rao bound under shot noise, against about 8 times for
 * cross-arm, at about half the cross-arm rate on a CPU. Z is then looked up from that centre
 * with the same tables. */
#define VANDREL_LATERAL_CROSSARM 0
#define VANDREL_LATERAL_QUADRANT 1
/* The methods are numbered 0 .. VANDREL_LATERAL_COUNT - 1. */
#define VANDREL_LATERAL_COUNT 2

/* The name of a lateral method ("crossarm", "quadrant"), a static zero-terminated text, or null
 * for a number that is not a method. */
TRACKER_EXPORT const char* VandrelLateralName(int32_t lateral);

/* What a session measures. Fill it with VandrelSessionShapeDefaults(), then set the fields
 * without a default (rows, cols, cross, beads, maxframes) and any other to change. A
 * launch-shape field of 0 also takes its default: 256 threads per block (or the device's
 * limit, if lower), 8 images x 4 beads per pair block, 1 x 1 per radial block. The launch
 * shapes change how the work is spread, never the results. Open refuses, with
 * "invalid configuration argument: " and the field and limit, a shape whose calls the device
 * could not run: threadsperblock above 1024; a pair block (imagesperblock x beadsperblock)
 * above 1024 work items, on a GPU above 512, the pair kernels' launch bound; radbeadsperblock
 * above 64; a radial block (cross x radimagesperblock x radbeadsperblock) above 1024. It
 * refuses with "invalid argument: " rows or cols above 2^24 (16777216), beyond which float
 * positions no longer resolve every pixel; maxframes x beads x cross x cross above 2^31 - 1;
 * beads above 65535 x beadsperblock; and frames of more than 2^63 - 1 bytes in all (maxframes
 * x rows x cols x pixel bytes). Every count is checked without overflow.
 *
 * follow != 0 makes each call's rough positions the previous call's measured positions of its
 * last frame, rounded, for the beads still tracked.
 *
 * refine follows beads that move within a call: with it on, every frame is measured from a
 * rough position near where its bead is in that frame. At a cross of 64 and more, every frame
 * first locates its bead from the bead's rough position, to within a few tenths of a pixel
 * from up to about ten pixels away (the cross-arm profiles' self-convolutions weighted by the
 * arm window's overlap at each lag, over strips three pixels wide), and is measured from
 * there; at a smaller cross it is measured from the bead's rough position. Each frame is then
 * measured again from its own result, rounded, while some pair's rounded result differs from
 * where its last measurement started (a measurement from the same positions gives the same
 * results): at most once more after a location, twice after a first measurement from the
 * bead's rough position. At cross 64 on one core it costs about 1.1 x a session without it while the beads
 * stay put, and 1.15 x when they moved a pixel; at a smaller cross nearly nothing while the
 * beads stay within half a pixel of their rough positions. With it
 * on, a frame counts for a bead when the bead passes the bead check in that frame and its
 * filtered radial profile matches its tables there, whatever it did in the call's other
 * frames: the squared distance of the profile from the Real row of the slice nearest its Z is
 * at most a quarter of that row's squared length (a bead measured from near its centre gives
 * under 0.01, a window without a bead about 1, a bead seen from several pixels off its
 * centre or half out of the image 0.5 and more), so that a frame whose window holds no bead,
 * or only part of one, is not measured. A frame in which a bead it measures did not count
 * is then measured again from the rounded result of the nearest frame of the call in which it
 * counted (the earlier of two as near), so that a bead carried beyond the location's reach of
 * its rough position within a call is found from where it was a few frames away; this second
 * try costs a second measurement of the call, made only when some frame did not count. In
 * follow mode a bead the session lost is searched for
 * again in every later call from its last measured position (see VandrelSessionTrackFrames).
 * VANDREL_REFINE_FOLLOW, the default, turns it on in follow mode and off otherwise; 0 turns
 * it off, 1 on. A shape of a size from before the field has it off.
 *
 * Versions: size is the size in bytes of the shape as the host was built, and open checks it.
 * Later versions of this header only append fields, and their libraries take a shape of an
 * earlier size with that version's behaviour for every field behind it (the field's default
 * unless the field says otherwise), so a host built against this
 * header keeps working unchanged with later libraries. A size the library does not know (from
 * a newer header, or a shape not filled by VandrelSessionShapeDefaults) is refused. */
typedef struct VandrelSessionShape {
    int32_t size;            /* sizeof(VandrelSessionShape) as the host was built */
    int32_t rows, cols;      /* pixels of a frame */
    int32_t pixeltype;       /* TRACKER_PIXEL_UINT8 or TRACKER_PIXEL_UINT16 */
    int32_t cross, crossthickness;
    int32_t beads;
    int32_t maxframes;       /* the most frames one call may pass */
    int32_t threadsperblock, imagesperblock, beadsperblock, radimagesperblock, radbeadsperblock;
    int32_t follow;
    int32_t lateral;         /* how X and Y are measured: VANDREL_LATERAL_CROSSARM or
                                VANDREL_LATERAL_QUADRANT */
    int32_t refine;          /* VANDREL_REFINE_FOLLOW, 0 (off) or 1 (on) */
} VandrelSessionShape;

/* refine as follow is: on in follow mode, off otherwise. */
#define VANDREL_REFINE_FOLLOW -1

/* A shape of this header's size with every default: 8-bit pixels, crossthickness 1, the
 * default launch shapes, no following, cross-arm, refine as follow is; the fields without a
 * default are 0. It is
 * compiled into the host, so the size is the host's own. */
static inline VandrelSessionShape VandrelSessionShapeDefaults(void) {
    VandrelSessionShape s;
    memset(&s, 0, sizeof s);
    s.size = (int32_t)sizeof s;
    s.pixeltype = TRACKER_PIXEL_UINT8;
    s.crossthickness = 1;
    s.imagesperblock = 8;
    s.beadsperblock = 4;
    s.radimagesperblock = 1;
    s.radbeadsperblock = 1;
    s.lateral = VANDREL_LATERAL_CROSSARM;
    s.refine = VANDREL_REFINE_FOLLOW;
    return s;
}

/* Checks one bead's tables as VandrelSessionOpen checks them for a session of this cross:
 * returns 0 when they can serve one; otherwise non-zero, with a zero-terminated message of at
 * most messagelength bytes that names the field of VandrelBeadTables at fault, a colon and the
 * problem ("Real: RealCol 10 is below cross/2 - forgetradius = 26"). */
TRACKER_EXPORT int32_t VandrelSessionCheckTables(const VandrelBeadTables* tables, int32_t cross,
                                                 char* message, int32_t messagelength);

/* Opens a session for `shape` with `tables[b]` for bead b < shape->beads; the tables are copied
 * when the session opens. Returns 0 and the session in *session, or a non-zero code with
 * *session null and a zero-terminated message naming the problem (and the bead) in message,
 * of at most messagelength bytes. Besides the checks of the Vandrel export, a session's tables
 * must have at least one slice, RealCol = cross / 2 - forgetradius, one column per radius that
 * Z is looked up from, and hold only finite values; the message names the bead, the table and
 * where the first value that is not finite lies. */
TRACKER_EXPORT int32_t VandrelSessionOpen(const VandrelSessionShape* shape,
                                          const VandrelBeadTables* tables,
                                          VandrelSession** session, char* message,
                                          int32_t messagelength);

/* Measures `frames` frames of the session's size and pixel type, frame f's row r starting at
 * byte (f * rows + r) * pitch of `pixels` (pitch at least a row's bytes; 16-bit pixels in the
 * host's byte order). Any address and any pitch are accepted. x and y hold each bead's rough
 * column and row; in follow mode, after each call they receive the rounded measured positions
 * of the last frame for the beads still tracked, which the next call starts from. status holds
 * each bead's status and receives the new one. X, Y and Z of frame f and bead b go to element
 * f * beads + b of xout, yout and zout.
 *
 * A bead is measured in frame f when it was tracked on entry with its arm strips inside the
 * frame, and it passed the bead check (h <= X <= cols - h, h <= Y <= rows - h,
 * 1 <= Z <= RealRow - 1, h = cross / 2) in frame f and in every earlier frame of the call.
 * X, Y and Z of a frame in which a bead was not measured are NaN. framestatus, if not null,
 * receives frames x beads bytes, element f * beads + b: 1 when bead b was measured in frame f,
 * otherwise 0 (from the bead's first failing frame on, or in every frame); status[b] is
 * non-zero exactly when the last frame's framestatus of bead b is 1.
 *
 * With refine on, a bead tracked on entry is measured in every frame in which it passes the
 * bead check and its profile matches its tables (see refine), and status[b] still tells whether it was measured in the call's last frame: the
 * bead is tracked at the end of the call. In follow mode x and y then receive the rounded
 * position of the last frame in which the bead was measured, and a bead that was tracked on
 * entry, or was being searched for, and is not tracked at the end of the call is searched for
 * in every later call: it is measured from x and y, its last measured position, whatever status
 * holds, and counts in the frames in which it passes the bead check and matches; its other frames are NaN
 * with framestatus 0. A bead that the host never tracked is not searched for.
 *
 * A call is refused for a null pointer, a pitch below a row's bytes, frames outside
 * 1 .. maxframes, or frames spanning more than 2^63 - 1 bytes ((frames x rows - 1) x pitch +
 * a row).
 *
 * Returns 0 on success; otherwise non-zero, with VandrelSessionMessage telling why, and x, y,
 * xout, yout, zout and framestatus as they were: a call that fails part way writes none of
 * its results. Steady calls of one number of frames allocate nothing. A build for the CPU
 * reads frames with packed rows where they lie; frames with padded rows, 16-bit frames at an
 * address that is not a multiple of 2, and every frame on a GPU, are first copied into the
 * session's device frames, on a GPU through 16 MiB of pinned host memory that the session
 * holds. */
TRACKER_EXPORT int32_t VandrelSessionTrackFrames(VandrelSession* session, const void* pixels,
                                                 int64_t pitch, int32_t frames, int32_t* x,
                                                 int32_t* y, uint8_t* status, float* xout,
                                                 float* yout, float* zout, uint8_t* framestatus);

/* VandrelSessionTrackFrames without the frame statuses. */
TRACKER_EXPORT int32_t VandrelSessionTrack(VandrelSession* session, const void* pixels,
                                           int64_t pitch, int32_t frames, int32_t* x, int32_t* y,
                                           uint8_t* status, float* xout, float* yout,
                                           float* zout);

/* In follow mode with refine, sets which beads the session searches for again from its next
 * call on, as if it had lost them itself in an earlier call: searching holds beads bytes,
 * non-zero for a bead to search for, zero for one it does not. For a host that continues a
 * run in a new session (a run resumed from its stored results): pass the beads that were
 * searched for when the run stopped, then call VandrelSessionTrackFrames with their last
 * measured positions in x and y and status 0 for them, and the calls give the bits the
 * uninterrupted run gave. Returns 0 on success; otherwise non-zero, with
 * VandrelSessionMessage telling why (searching null, or a session that does not refine in
 * follow mode), and the session unchanged. */
TRACKER_EXPORT int32_t VandrelSessionSearch(VandrelSession* session, const uint8_t* searching);

/* The zero-terminated message of the session's last call: "No_Errors" after success. On a
 * thread whose last call was refused because another thread was using the session, a fixed
 * text saying so. */
TRACKER_EXPORT const char* VandrelSessionMessage(const VandrelSession* session);

/* Frees everything the session holds: at once, or, while another thread's call runs on it,
 * when that call returns. The handle is invalid after the close in either case. A null
 * session is ignored. */
TRACKER_EXPORT void VandrelSessionClose(VandrelSession* session);

#ifdef __cplusplus
}
#endif

#endif
