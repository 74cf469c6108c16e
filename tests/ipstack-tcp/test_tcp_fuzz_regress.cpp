// Inputs that once broke the stack under the TCP fuzz target, replayed through the same target (the
// sanitizer build turns any memory fault back into a failure): every file of the target's seed corpus.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

TEST(TcpFuzzRegress, EverySeedAndFormerCrashRunsClean) {
  const char* src = std::getenv("QV_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  const std::filesystem::path dir = std::filesystem::path(src) / "fuzz/corpus/fuzz_tcp_input";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  int former_crashes = 0, files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(e.path().filename().string());
    EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
    files++;
    if (e.path().filename().string().rfind("crash-", 0) == 0) former_crashes++;
  }
  EXPECT_GE(former_crashes, 1) << "the former crashing inputs belong in " << dir;
  EXPECT_GT(files, former_crashes);
}
