/*
 * Tests LogFile, which opens a path and truncates it, writes each \n as \r\n, and passes every
 * write straight to the file. It refuses a second writer of a file it already holds and ignores
 * writes while it is closed. The fixture gives each test its own mkdtemp folder, removed in
 * TearDown. contents() rereads the file from disk, so each check sees what another reader would
 * see.
 */
#include "platform/log_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using vz::platform::LogFile;

namespace {

class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vzlog-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so it needs the string's own writable buffer.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        path_ = (dir_ / "VelkoQZ7_test.txt").string();
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string contents() const {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path dir_;
    std::string path_;
};

TEST_F(LogFileTest, EachNewlineReachesTheFileAsCrLf) {
    // Only \n is translated, so an existing \r stays and gives \r\r\n. NUL and high bytes pass
    // through unchanged; the explicit lengths keep the NUL inside the strings.
    const struct {
        std::string written, in_file;
    } cases[] = {
        {"line\n", "line\r\n"},
        {"\n\n", "\r\n\r\n"},
        {"no end", "no end"},
        {"a\nb\nc", "a\r\nb\r\nc"},
        {"\r\n", "\r\r\n"},
        {"", ""},
        {std::string("\xE9\0\xFF\n", 4), std::string("\xE9\0\xFF\r\n", 5)},
    };
    for (const auto& c : cases) {
        // A fresh LogFile for each case, and open truncates, so each comparison sees only that
        // case's bytes.
        LogFile log;
        ASSERT_TRUE(log.open(path_));
        log.write(c.written);
        log.close();
        EXPECT_EQ(contents(), c.in_file) << c.written;
    }
}

TEST_F(LogFileTest, WritesGoStraightToTheFile) {
    LogFile log;
    ASSERT_TRUE(log.open(path_));
    log.write("first\n");
    // Readable by another reader while the log is still open, with nothing held back in a buffer.
    EXPECT_EQ(contents(), "first\r\n");
    log.write("second\n");
    EXPECT_EQ(contents(), "first\r\nsecond\r\n");
}

TEST_F(LogFileTest, OpenTruncatesAnExistingFile) {
    // Content longer than anything written later, so any leftover bytes would show.
    std::ofstream(path_) << "an older log that is much longer";
    LogFile log;
    ASSERT_TRUE(log.open(path_));
    EXPECT_EQ(contents(), "");
    log.write("new\n");
    EXPECT_EQ(contents(), "new\r\n");
}

TEST_F(LogFileTest, AMissingFolderIsNotCreatedAndTheLogStaysSilent) {
    LogFile log;
    const fs::path missing = dir_ / "Logs";
    // The parent folder is missing, so open fails rather than creating it.
    EXPECT_FALSE(log.open((missing / "VelkoQZ7.txt").string()));
    EXPECT_FALSE(log.is_open());
    // A write to a log that never opened is dropped without creating anything.
    log.write("discarded\n");
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(LogFileTest, AClosedLogWritesNothing) {
    LogFile log;
    EXPECT_FALSE(log.is_open());
    log.write("before open\n");
    ASSERT_TRUE(log.open(path_));
    EXPECT_TRUE(log.is_open());
    log.write("kept\n");
    log.close();
    EXPECT_FALSE(log.is_open());
    log.write("after close\n");
    EXPECT_EQ(contents(), "kept\r\n");
}

TEST_F(LogFileTest, ASecondWriterOfTheSameFileIsRefused) {
    LogFile first;
    ASSERT_TRUE(first.open(path_));
    first.write("one\n");
    LogFile second;
    // The second open must fail while the first LogFile still holds the file. It must also leave
    // the first writer's output intact, and it succeeds once the first is closed.
    EXPECT_FALSE(second.open(path_));
    first.write("two\n");
    EXPECT_EQ(contents(), "one\r\ntwo\r\n");
    first.close();
    EXPECT_TRUE(second.open(path_));
}

TEST_F(LogFileTest, LinesFromSeveralThreadsStayWhole) {
    // Each line's tail runs from 40 to 99 copies of a letter that marks its thread, so a torn or
    // interleaved write breaks the parse or the tail check.
    constexpr int threads = 4;
    constexpr int lines_each = 300;
    LogFile log;
    ASSERT_TRUE(log.open(path_));
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([t, &log] {
            for (int i = 0; i < lines_each; ++i)
                log.write("   thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                          std::string(static_cast<size_t>(40 + i % 60), static_cast<char>('a' + t)) + "\n");
        });
    for (auto& w : writers)
        w.join();
    log.close();

    std::istringstream in(contents());
    std::string line;
    std::vector<int> next(threads, 0);
    int count = 0;
    // getline strips the \n, so every whole line must still end in the \r that the translation
    // added.
    while (std::getline(in, line)) {
        ASSERT_FALSE(line.empty());
        ASSERT_EQ(line.back(), '\r') << line;
        line.pop_back();
        int t = -1, i = -1;
        // The %255s limit keeps sscanf inside this buffer; the longest expected tail is 99
        // characters.
        char tail[256] = {};
        ASSERT_EQ(std::sscanf(line.c_str(), "   thread %d line %d %255s", &t, &i, tail), 3) << line;
        ASSERT_TRUE(t >= 0 && t < threads) << line;
        // Within one thread the line numbers must run 0, 1, 2 and so on with none skipped.
        EXPECT_EQ(i, next[static_cast<size_t>(t)]) << line;  // each thread's lines arrive in its order
        next[static_cast<size_t>(t)] = i + 1;
        EXPECT_EQ(std::string(tail), std::string(static_cast<size_t>(40 + i % 60), static_cast<char>('a' + t)));
        ++count;
    }
    // 4 threads × 300 lines = 1200 lines, so no line was lost or merged.
    EXPECT_EQ(count, threads * lines_each);
}

} // namespace
