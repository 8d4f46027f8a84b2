// vandrel-accuracy: compares the driver's printout with the ground truth of a sample batch.
#include <fstream>
#include <iostream>

#include "accuracycheck.h"

// Reads the truth table and the driver's printout, compares them and prints the summary to
// standard output, while problems go to standard error. The exit code is 2 for a wrong argument
// count, 1 when a file does not open, reading throws or no pair was compared, and 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: vandrel-accuracy TRUTH.csv DRIVEROUTPUT.txt\n"
                     "Prints the RMS and largest error of X, Y (px) and Z (slices) over the pairs\n"
                     "that the driver reported.\n";
        return 2;
    }
    std::ifstream truthfile(argv[1]), outputfile(argv[2]);
    if (!truthfile || !outputfile) {
        // When neither file opened, the truth file is the one named.
        std::cerr << "vandrel-accuracy: cannot open " << (truthfile ? argv[2] : argv[1]) << "\n";
        return 1;
    }
    try {
        const auto truth = synth::ReadTruthCsv(truthfile);
        const auto results = synth::ReadDriverOutput(outputfile);
        const synth::AccuracySummary s = synth::CompareWithTruth(truth, results);
        std::cout << synth::FormatSummary(s);
        if (s.compared == 0) {
            std::cerr << "vandrel-accuracy: no result line matches a truth row\n";
            return 1;
        }
    } catch (const std::exception& e) {
        std::cerr << "vandrel-accuracy: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
