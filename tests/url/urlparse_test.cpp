// The urlparse tool end to end: one output line per case, and bad lines do not stop it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files.h"
#include "process.h"

namespace {

std::vector<std::string> run_tool(const std::vector<std::string>& lines) {
  const qor::test::TempDir dir;
  std::string input;
  for (const std::string& line : lines) input += line + '\n';
  qor::test::write_file(dir / "input.jsonl", input);
  qor::test::Process tool(QOR_URLPARSE, {}, {}, dir / "input.jsonl");
  EXPECT_EQ(tool.wait_exit(), 0);
  std::vector<std::string> output;
  const std::string out = tool.out();
  for (std::size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
    output.push_back(out.substr(at, end - at));
  }
  return output;
}

TEST(Urlparse, OneResultLinePerCase) {
  const struct {
    std::string input, output;
  } cases[] = {
      {R"({"input": "https://EXAMPLE.com:443/a/../b?x#y"})",
       R"({"href":"https://example.com/b?x#y","protocol":"https:","username":"","password":"",)"
       R"("host":"example.com","hostname":"example.com","port":"","pathname":"/b","search":"?x",)"
       R"("hash":"#y"})"},
      {R"({"input": "../c", "base": "http://u:p@172.16.0.10:8080/app/doc/1"})",
       R"({"href":"http://u:p@172.16.0.10:8080/app/c","protocol":"http:","username":"u",)"
       R"("password":"p","host":"172.16.0.10:8080","hostname":"172.16.0.10","port":"8080",)"
       R"("pathname":"/app/c","search":"","hash":""})"},
      {R"({"input": "qor:x", "base": null})",
       R"({"href":"qor:x","protocol":"qor:","username":"","password":"","host":"",)"
       R"("hostname":"","port":"","pathname":"x","search":"","hash":""})"},
      {R"({"input": "x", "base": "not a base"})", R"({"failure":"relative URL without a base"})"},
      {R"({"input": "http://a:99999"})", R"({"failure":"invalid port number"})"},
      {R"(not json)", R"({"error":"line is not valid JSON"})"},
      {R"({"input": "\uD800"})", R"({"error":"line is not valid JSON"})"},
      {R"({"input": 5})", R"({"error":"no string \"input\""})"},
      {R"(["http://a/"])", R"({"error":"no string \"input\""})"},
      {R"({"input": "http://a/", "base": 1})", R"({"error":"\"base\" is not a string"})"},
      {R"({"input": "http://b/"})",
       R"({"href":"http://b/","protocol":"http:","username":"","password":"","host":"b",)"
       R"("hostname":"b","port":"","pathname":"/","search":"","hash":""})"},
  };
  std::vector<std::string> lines;
  for (const auto& c : cases) lines.push_back(c.input);
  const auto output = run_tool(lines);
  ASSERT_EQ(output.size(), std::size(cases));
  for (std::size_t i = 0; i < output.size(); ++i) {
    EXPECT_EQ(output[i], cases[i].output) << cases[i].input;
  }
}

}  // namespace
