// Stands in for the privileged package installer in installer tests: writes each argument it was given on
// a line of its own into $QV_ARGV_OUT and exits with $QV_ARGV_EXIT (default 0).
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    const char *out = std::getenv("QV_ARGV_OUT");
    if (!out)
        return 3;
    FILE *file = std::fopen(out, "w");
    if (!file)
        return 4;
    for (int i = 1; i < argc; ++i)
        std::fprintf(file, "%s\n", argv[i]);
    std::fclose(file);
    const char *code = std::getenv("QV_ARGV_EXIT");
    return code ? std::atoi(code) : 0;
}
