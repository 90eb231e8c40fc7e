// The translation run: statuses, the output file, and a read that fails
// mid-file, which ends the run's input but never the process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "driver/driver.h"
#include "driver/text_input.h"

namespace {

class Run : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/morlune-run-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

  std::string source(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  static std::string read(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  std::string dir_;
};

constexpr const char* closing = "\t\t}\n}\n";

bool complete(const std::string& output) {
  return output.size() > 6 && output.compare(output.size() - 6, 6, closing) == 0;
}

TEST_F(Run, AFailedReadEndsTheInputNotTheProcess) {
  std::string text = "agent A(a) = a.0\nagent B = (^c) A(c)\nagent C = 'x.0\n";
  std::string path = source("fault.pi", text);

  inject_read_fault(20);  // inside the second line
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  int status = translate_file(path.c_str());
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "input in flex scanner failed\n");
  EXPECT_EQ(status, STATUS_OK);
  std::string output = read(path + ".pr");
  EXPECT_TRUE(complete(output));
  EXPECT_NE(output.find("proctype A(chan a)"), std::string::npos);  // parsed before the fault
  EXPECT_EQ(output.find("proctype C"), std::string::npos);          // never read

  // The next run in the same process reads its whole file.
  testing::internal::CaptureStdout();
  EXPECT_EQ(translate_file(path.c_str()), STATUS_OK);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Line 3(No. 12) : Name x is free in agent C.\n");
  EXPECT_NE(read(path + ".pr").find("proctype C()"), std::string::npos);
}

TEST_F(Run, Statuses) {
  EXPECT_EQ(translate_file(""), STATUS_NO_SOURCE);
  EXPECT_EQ(translate_file((dir_ + "/missing.pi").c_str()), STATUS_NO_SOURCE);
  EXPECT_EQ(translate_file(dir_.c_str()), STATUS_NO_SOURCE);  // a directory is no source

  std::string path = source("empty.pi", "");
  EXPECT_EQ(translate_file(path.c_str()), STATUS_OK);
  EXPECT_TRUE(complete(read(path + ".pr")));

  // A write error (a full disk) is no success.
  std::string full = source("full.pi", "agent F = 0\n");
  ASSERT_EQ(symlink("/dev/full", (full + ".pr").c_str()), 0);
  run_report report = translate_path(full.c_str());
  EXPECT_EQ(report.status, STATUS_NO_OUTPUT);
  EXPECT_TRUE(report.write_failed);
}

}  // namespace
