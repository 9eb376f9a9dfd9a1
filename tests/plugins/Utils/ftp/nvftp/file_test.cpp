// file__text__find over real files, and error__last__log.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>

#include <QTemporaryDir>

#include "fake_host.h"
#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_file.h"

namespace {

// The counter gives each written file its own name within a test, and the temporary directory
// removes them all with the fixture.
class NvFileFind : public ::testing::Test {
protected:
    std::string write(const std::string& content)
    {
        std::string path = dir.path().toStdString() + "/f" + std::to_string(++n) + ".txt";
        // The stream is a temporary, closed at the end of this statement, so the content is on
        // file before the path is returned. Binary mode keeps "\r\n" as given.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    bool find(const std::string& content, const char* text)
    {
        // Starts as true, so a false result proves that the search wrote it.
        bool found = true;
        EXPECT_EQ(file__text__find(write(content).c_str(), text, &found, 0), RT_TRUE);
        return found;
    }
    QTemporaryDir dir;
    int n = 0;
    nvtest::FakeHost host;
};

TEST_F(NvFileFind, FindsTextAlsoAfterARepeatOfItsFirstCharacter)
{
    // The repeats need a search that steps back after a partial match: in "ABABAC" the match of
    // "ABAC" breaks at index 3, yet the real one starts at index 2. The content with null bytes
    // passes its length, as a plain literal would end at the first of them.
    struct Case {
        std::string content;
        const char* text;
        bool found;
    } cases[] = {
        {"AAB", "AB", true},
        {"xxNNV_FTPyy", "NV_FTP", true},
        {"ABABAC", "ABAC", true},
        {"aaaaaaab", "aaab", true},
        {"NV_FTP__AS_SLAVE\r\n", "NV_FTP__AS_SLAVE", true},
        {"ADB", "ADB", true},
        {"AD", "ADB", false},   // the file ends inside the text
        {"ABAB", "ABABC", false},
        {"", "A", false},
        {std::string("a\0b\0ADB", 7), "ADB", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(find(c.content, c.text), c.found) << c.content << " / " << c.text;
}

TEST_F(NvFileFind, FindsTextAcrossReadChunks)
{
    // The text is 17 bytes long, so from 4090 it spans 4096, from 4096 it starts right on it, and
    // from 8190 it spans 8192. The filler is the text's own first letter, which makes each filler
    // byte a false start.
    for (size_t at : {4090u, 4093u, 4095u, 4096u, 8190u}) {
        std::string content(at, 'N');
        content += "NV_FTP__AS_MASTER";
        content += std::string(100, 'z');
        EXPECT_TRUE(find(content, "NV_FTP__AS_MASTER")) << at;
    }
    std::string tail(4094, 'q');
    tail += "NV_FTP__AS";
    EXPECT_FALSE(find(tail, "NV_FTP__AS_MASTER"));
}

TEST_F(NvFileFind, MissingFileIsLoggedAndEmptyTextRefused)
{
    bool found = true;
    const std::string missing = dir.path().toStdString() + "/ftp_env.txt";
    // The last argument picks the level of the logged line: 1 gives host level 3, and 0 further
    // down gives 4.
    EXPECT_EQ(file__text__find(missing.c_str(), "ADB", &found, 1), RT_FALSE);
    EXPECT_FALSE(found);
    auto lines = host.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "Error: 2 : No such file or directory");
    EXPECT_EQ(lines[0].level, 3);

    host.clear();
    EXPECT_EQ(file__text__find(missing.c_str(), "ADB", &found, 0), RT_FALSE);
    ASSERT_EQ(host.lines().size(), 1u);
    EXPECT_EQ(host.lines()[0].level, 4);

    EXPECT_EQ(file__text__find(write("abc").c_str(), "", &found, 0), RT_FALSE);
    EXPECT_FALSE(found);
}

TEST(NvErrorLog, LogsOnlyWhenThereIsALastError)
{
    nvtest::FakeHost host;
    // Set after the host is built, so that nothing in its setup can change errno before the call.
    errno = 0;
    EXPECT_EQ(error__last__log(0), 0);
    EXPECT_TRUE(host.lines().empty());
    errno = EACCES;
    EXPECT_EQ(error__last__log(0), 0);
    ASSERT_EQ(host.lines().size(), 1u);
    EXPECT_EQ(host.lines()[0].text, "Error: 13 : Permission denied");
    EXPECT_EQ(host.lines()[0].level, 4);
}

} // namespace
