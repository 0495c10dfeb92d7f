// Stand-in for raru as an interactive submission hands over to it: notes its arguments and
// the job id it was given in RARU_HAND_LOG, one line per run, and exits with the next code of
// RARU_HAND_CODES (comma-separated, by run; the last one repeats).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
    const char *log = getenv("RARU_HAND_LOG");
    int runs = 0;
    if (log != nullptr) {
        std::ifstream in(log);
        for (std::string l; std::getline(in, l);)
            runs++;
        std::ofstream out(log, std::ios::app);
        for (int i = 1; i < argc; i++)
            out << argv[i] << ' ';
        const char *id = getenv("QZB_JOBID");
        const char *die = getenv("QZM_RARU_DIE_CMD");
        out << "job=" << (id != nullptr ? id : "") << " die=" << (die != nullptr ? die : "")
            << '\n';
    }
    std::vector<int> codes;
    std::stringstream list(getenv("RARU_HAND_CODES") != nullptr ? getenv("RARU_HAND_CODES") : "0");
    for (std::string c; std::getline(list, c, ',');)
        codes.push_back(atoi(c.c_str()));
    if (codes.empty())
        return 0;
    return codes[static_cast<size_t>(runs) < codes.size() ? static_cast<size_t>(runs)
                                                          : codes.size() - 1];
}
