// Launch shapes of a measurement and the geometry checks made before one.
#include "frame.h"

#include "pairrough.h"

unsigned CeilDiv(unsigned a, unsigned b) { return (a - 1) / b + 1; }

dev::Dim3 ElementGrid(int n, int T) { return {static_cast<unsigned>(n / T + 1), 1, 1}; }

dev::Dim3 PairGrid(int numofimages, int numofbeads, int imagesperblock, int beadsperblock) {
    return {CeilDiv(numofimages, imagesperblock), CeilDiv(numofbeads, beadsperblock), 1};
}

dev::Dim3 RadialGrid(int numofimages, int numofbeads, int radimagesperblock, int radbeadsperblock) {
    return {CeilDiv(numofimages, radimagesperblock) * CeilDiv(numofbeads, radbeadsperblock), 1, 1};
}

Frame MakeFrame(int T, int32_t imagesperblock, int32_t beadsperblock, int32_t radimagesperblock,
                int32_t radbeadsperblock, int ni, int rows, int cols, int nb, int32_t cross,
                int32_t crossthickness, PixelType pixels) {
    Frame f;
    f.T = T;
    f.rows = rows;
    f.cols = cols;
    f.nb = nb;
    f.N = cross;
    f.thickness = crossthickness;
    f.pixels = pixels;
    f.pairBlock = {static_cast<unsigned>(imagesperblock), static_cast<unsigned>(beadsperblock), 1};
    f.radBlock = {static_cast<unsigned>(cross), static_cast<unsigned>(radimagesperblock),
                  static_cast<unsigned>(radbeadsperblock)};
    return WithImages(f, ni);
}

Frame WithImages(const Frame& f, int ni) {
    Frame g = f;
    g.ni = ni;
    g.P = ni * f.nb;
    g.pairGrid = PairGrid(ni, f.nb, f.pairBlock.x, f.pairBlock.y);
    g.radGrid = RadialGrid(ni, f.nb, f.radBlock.y, f.radBlock.z);
    return g;
}

std::string ElementLimitProblem(long long pairs, int cross, const std::string& what) {
    const long long limit = 2147483647ll;
    if (pairs * cross > limit) return what + " x cross exceeds 2^31 - 1";
    if (pairs * cross * cross > limit) return what + " x cross x cross exceeds 2^31 - 1";
    return "";
}

std::string BeadGridProblem(int beads, int beadsperblock, const std::string& what) {
    if (CeilDiv(beads, beadsperblock) > kMaxPairGridY)
        return what + " exceeds " + std::to_string(kMaxPairGridY) + " x beadsperblock";
    return "";
}

bool ArmsInside(int x, int y, int cross, int crossthickness, int rows, int cols) {
    return pairrough::ArmsInside(x, y, cross, crossthickness, rows, cols);
}
