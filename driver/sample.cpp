// vandrel-sample: writes a sample batch in the test-case file format and its ground truth.
#include <cstdint>
#include <fstream>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "casefile.h"
#include "samplebatch.h"
#include "synthcase.h"

namespace {

// The initialisers are the defaults that hold when an option is absent and that Usage prints. The
// output name is the one vandrel-driver opens in its working directory.
struct Paths {
    std::string output = "simplestxyzerrorcase.dat";
    std::string truth = "simplestxyzerrorcase-truth.csv";
};

// The defaults in parentheses come from freshly constructed options, so the text follows the
// initialisers and is the same however many options were already applied.
void Usage(std::ostream& out) {
    const synth::SampleOptions d;
    const Paths p;
    out << "usage: vandrel-sample [--name value ...]\n"
           "Writes a batch of synthetic bead images with calibration tables in the test-case\n"
           "file format, and the true positions as CSV (image,bead,x,y,z; z in slices).\n"
           "  --images N          images in the batch (" << d.images << ")\n"
           "  --beads N           beads per image (" << d.beads << ")\n"
           "  --rows N            image rows (" << d.rows << ")\n"
           "  --cols N            image columns (" << d.cols << ")\n"
           "  --cross N           cross arm length (" << d.cross << ")\n"
           "  --crossthickness N  lines averaged across an arm (" << d.crossthickness << ")\n"
           "  --forgetradius N    inner radii left out of the Z lookup (" << d.forgetradius << ")\n"
           "  --slices N          calibration slices per bead (" << d.slices << ")\n"
           "  --photons X         photons per background pixel, 0 for no shot noise (" << d.photons << ")\n"
           "  --seed N            random seed (" << d.seed << ")\n"
           "  --output PATH       test-case file (" << p.output << ")\n"
           "  --truth PATH        ground truth CSV (" << p.truth << ")\n"
           "  --help              this text\n";
}

// Converts with `convert`, which must use the whole text; clear errors name the option.
template <class T, class F>
T Parse(const std::string& name, const std::string& v, F convert) {
    size_t used = 0;
    T x{};
    try {
        // The standard conversions report bad text and overflow as invalid_argument and
        // out_of_range, both logic_errors, so one handler turns either into the message below.
        x = convert(v, &used);
    } catch (const std::logic_error&) {
        used = 0;
    }
    // "12x" converts to 12 but uses 2 of 3 characters, so it is refused. An unsigned conversion
    // would wrap "-1" to the largest value, hence the test for a minus. Empty text stops at used
    // == 0, before front() could read it.
    if (used == 0 || used != v.size() || (std::is_unsigned_v<T> && v.front() == '-'))
        throw std::invalid_argument("--" + name + " cannot take \"" + v + "\"");
    return x;
}

// Parsing as long lets 3000000000 reach the range test where long is wider than int, instead of
// being narrowed silently; where it is not, stol itself throws.
int ParseInt(const std::string& name, const std::string& v) {
    const long n = Parse<long>(name, v, [](const std::string& t, size_t* u) { return std::stol(t, u); });
    if (n < INT32_MIN || n > INT32_MAX) throw std::invalid_argument("--" + name + " is out of range");
    return static_cast<int>(n);
}

void Apply(const std::string& name, const std::string& v, synth::SampleOptions& o, Paths& p) {
    // The pointers lead into the caller's options and live only for this call. A further integer
    // option needs an entry here and a line in Usage; a repeated option overwrites its earlier
    // value.
    const std::map<std::string, int*> ints = {
        {"images", &o.images}, {"beads", &o.beads}, {"rows", &o.rows}, {"cols", &o.cols},
        {"cross", &o.cross}, {"crossthickness", &o.crossthickness},
        {"forgetradius", &o.forgetradius}, {"slices", &o.slices}};
    // Lambdas, because std::stod and std::stoull are overloaded and a bare name would leave Parse
    // no single type to deduce.
    const auto stod = [](const std::string& t, size_t* u) { return std::stod(t, u); };
    const auto stoull = [](const std::string& t, size_t* u) { return std::stoull(t, u); };
    if (auto it = ints.find(name); it != ints.end())
        *it->second = ParseInt(name, v);
    else if (name == "photons")
        o.photons = Parse<double>(name, v, stod);
    else if (name == "seed")
        o.seed = Parse<unsigned long long>(name, v, stoull);
    else if (name == "output")
        p.output = v;
    else if (name == "truth")
        p.truth = v;
    else
        throw std::invalid_argument("unknown option --" + name);
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::trunc);
    f << text;
    // Closing flushes the buffered text, so a full disk shows in the stream state only after it. A
    // failed open leaves the same state set, and one test covers both.
    f.close();
    if (!f) throw std::runtime_error("cannot write " + path);
}

}  // namespace

// Exit status 0 means written or help shown, 1 a failure to make or write the batch, 2 a bad
// command line.
int main(int argc, char** argv) {
    synth::SampleOptions o;
    Paths p;
    try {
        // Names and values are taken in pairs, so --help counts only where a name is due: after
        // --output it would be taken as the path.
        for (int i = 1; i < argc; i += 2) {
            const std::string arg = argv[i];
            if (arg == "--help") {
                Usage(std::cout);
                return 0;
            }
            if (arg.rfind("--", 0) != 0 || i + 1 >= argc)
                throw std::invalid_argument("expected --name value, got \"" + arg + "\"");
            Apply(arg.substr(2), argv[i + 1], o, p);
        }
    } catch (const std::logic_error& e) {
        std::cerr << "vandrel-sample: " << e.what() << "\n";
        Usage(std::cerr);
        return 2;
    }
    try {
        // The batch is complete before a file is opened, so a failure to make it leaves existing
        // files alone. If only the truth file fails, the case file is already written.
        const synth::SampleBatch batch = synth::MakeSampleBatch(o);
        if (!WriteCaseFile(p.output, CaseFileOf(batch.file))) throw std::runtime_error("cannot write " + p.output);
        WriteText(p.truth, synth::TruthCsv(batch.truth));
        std::cout << "wrote " << p.output << " (" << o.images << " images of " << o.cols << " x " << o.rows
                  << ", " << o.beads << " beads) and " << p.truth << "\n";
    } catch (const std::exception& e) {
        std::cerr << "vandrel-sample: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
