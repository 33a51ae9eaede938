// The signature check against signatures made by the real minisign tool, and every way a key or
// signature text can be wrong.
#include "update/signature.h"

#include <gtest/gtest.h>

#include "kit.h"
#include "update/signature.h"

namespace qor::update {
namespace {

using namespace std::string_literals;

using test::base64;

// The s suffix keeps the embedded NUL. Built from a plain literal, the string would end after
// "package bytes", and the bytes behind the NUL would never be tested.
const std::string kPackage = "package bytes\x00\xff with a NUL and more"s;

// The lines of a base64 text, and back.
std::vector<std::string> lines(const std::string& b64) {
  // The input has to be valid base64, since the result is used without a check. A newline at the
  // very end adds no empty entry, so a signature file gives four lines: comment, signature,
  // trusted comment and global signature, at indexes 0 to 3.
  const auto text = base64_decode(b64);
  std::vector<std::string> out;
  std::stringstream s(*text);
  for (std::string line; std::getline(s, line);) out.push_back(line);
  return out;
}
// Ends every line with a newline, the last one too: "a" and "b" become "a\nb\n" and then YQpiCg==.
std::string joined(const std::vector<std::string>& ls) {
  std::string text;
  for (const auto& l : ls) text += l + "\n";
  return base64(text);
}
// `line` of a text, its base64 content replaced by `edit(bytes)`.
std::string with_line(const std::string& b64, std::size_t line,
                      const std::function<void(std::string&)>& edit) {
  // There are two layers of base64, the whole file and the line inside it. Both are encoded again
  // after the edit, so the changed bytes reach the checks on length, algorithm and signature
  // instead of failing as bad base64.
  auto ls = lines(b64);
  auto bytes = *base64_decode(ls[line]);
  edit(bytes);
  ls[line] = base64(bytes);
  return joined(ls);
}

// A final symbol may not carry bits that belong to no byte. In "Zg==" the g is 100000 and its four
// spare bits are zero; in "Zh==" the h is 100001, so a bit would be lost and the text is refused.
// A lone symbol after a full group, as in "Zm9vZ", holds six bits, too few for a byte, and is
// reported as a wrong length.
TEST(Base64, DecodesStandardPaddedTextAndNamesWhatIsWrong) {
  struct Case {
    std::string text;
    // Holds the decoded bytes when ok is true and the full error text otherwise.
    std::string bytes_or_error;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"", "", true},
      {"Zg==", "f", true},
      {"Zm8=", "fo", true},
      {"Zm9v", "foo", true},
      {"+/+/", "\xfb\xff\xbf", true},
      {"Zm9v!A==", "Invalid base64 symbol '!' (0x21) at offset 4", false},
      {"Zm-v", "Invalid base64 symbol '-' (0x2D) at offset 2", false},
      {"Zm\nv", "Invalid base64 symbol 0x0A at offset 2", false},
      {"Zg=a", "Invalid base64 symbol 'a' (0x61) at offset 3", false},
      {"Zm9vZ", "Invalid base64 input length 5", false},
      {"Zm9vZ===", "Invalid base64 input length 8", false},
      {"Zh==", "Invalid last base64 symbol 'h' (0x68) at offset 1", false},
      {"Zm9=", "Invalid last base64 symbol '9' (0x39) at offset 2", false},
      {"Zg", "Invalid base64 end of input: missing or misplaced padding", false},
      {"Zg=", "Invalid base64 end of input: missing or misplaced padding", false},
      {"Zm8==", "Invalid base64 end of input: missing or misplaced padding", false},
      {"Zm9v====", "Invalid base64 end of input: missing or misplaced padding", false},
  };
  for (const auto& c : cases) {
    const auto got = base64_decode(c.text);
    // Has to stop the test on a mismatch, because the next line reads either the value or the
    // error depending on c.ok.
    ASSERT_EQ(got.ok(), c.ok) << c.text;
    EXPECT_EQ(c.ok ? *got : got.error(), c.bytes_or_error) << c.text;
  }
}

// key_ makes the signatures; other_ only supplies a public key that does not belong to them.
class Signatures : public testing::Test {
 protected:
  test::Key key_, other_;
};

TEST_F(Signatures, BothAlgorithmsOfTheRealToolAreAccepted) {
  const std::string prehashed = key_.sign(kPackage);
  const std::string legacy = key_.sign(kPackage, true);
  // The first two bytes of the signature line name the algorithm. Checking them proves that the
  // tool really made one signature of each kind; otherwise the test could pass while trying the
  // same algorithm twice.
  ASSERT_EQ(base64_decode(lines(prehashed)[1])->substr(0, 2), "ED");
  ASSERT_EQ(base64_decode(lines(legacy)[1])->substr(0, 2), "Ed");
  EXPECT_TRUE(verify_bytes(key_.public_key(), prehashed, kPackage).ok());
  EXPECT_TRUE(verify_bytes(key_.public_key(), legacy, kPackage).ok());
  // An empty package is a valid message for both algorithms and must not be taken for a missing
  // one.
  EXPECT_TRUE(verify_bytes(key_.public_key(), key_.sign(""), "").ok());
  EXPECT_TRUE(verify_bytes(key_.public_key(), key_.sign("", true), "").ok());
}

TEST_F(Signatures, EveryFailureHasItsText) {
  const std::string pub = key_.public_key();
  const std::string sig = key_.sign(kPackage);
  const std::string legacy = key_.sign(kPackage, true);
  const std::string bad_encoding(kInvalidEncoding);
  auto sig_lines = lines(sig);
  auto key_lines = lines(pub);
  // Takes the lines by value, so each row starts from the untouched signature and its edit cannot
  // leak into the next row.
  const auto edited = [&](std::vector<std::string> ls, std::size_t i, const std::string& line) {
    ls[i] = line;
    return joined(ls);
  };
  const auto shortened = [](std::vector<std::string> ls, std::size_t n) {
    ls.resize(n);
    return ls;
  };
  // Each row changes one thing in an otherwise matching set of key, signature and package, apart
  // from the row where both are broken, so the error can be traced to that change.
  struct Case {
    const char* name;
    std::string key, signature, package, error;
  };
  // A signature line decodes to 74 bytes: 2 for the algorithm, 8 for the key id, 64 for the
  // signature. Flipping a bit in byte 20 therefore hits the signature, not the algorithm or the
  // id, which have errors of their own. A key line has 42 bytes, 2 + 8 + 32. The prefix "trusted
  // comment: " is 17 characters with its space, and losing just that space is an encoding error.
  // The global signature covers the trusted comment, so editing the comment fails even though the
  // package is intact.
  const std::vector<Case> cases = {
      {"another key", other_.public_key(), sig, kPackage, std::string(kOtherKey)},
      {"tampered package", pub, sig, kPackage + "!", std::string(kVerificationFailed)},
      {"tampered package, legacy", pub, legacy, "Package bytes", std::string(kVerificationFailed)},
      {"edited trusted comment", pub, edited(sig_lines, 2, sig_lines[2] + "x"), kPackage,
       std::string(kVerificationFailed)},
      {"signature bytes changed", pub, with_line(sig, 1, [](std::string& b) { b[20] ^= 1; }),
       kPackage, std::string(kVerificationFailed)},
      {"global signature changed", pub, with_line(sig, 3, [](std::string& b) { b[0] ^= 1; }),
       kPackage, std::string(kVerificationFailed)},
      {"third line without the prefix", pub,
       edited(sig_lines, 2, "trusted comment:" + sig_lines[2].substr(17)), kPackage, bad_encoding},
      {"third line empty", pub, edited(sig_lines, 2, ""), kPackage, bad_encoding},
      {"three lines", pub, joined(shortened(sig_lines, 3)), kPackage, bad_encoding},
      {"signature line of 73 bytes", pub, with_line(sig, 1, [](std::string& b) { b.pop_back(); }),
       kPackage, bad_encoding},
      {"signature line of 75 bytes", pub, with_line(sig, 1, [](std::string& b) { b += 'x'; }),
       kPackage, bad_encoding},
      {"global signature of 63 bytes", pub, with_line(sig, 3, [](std::string& b) { b.pop_back(); }),
       kPackage, bad_encoding},
      {"signature line not base64", pub, edited(sig_lines, 1, sig_lines[1] + "*"), kPackage,
       bad_encoding},
      {"signature algorithm Ex", pub, with_line(sig, 1, [](std::string& b) { b[1] = 'x'; }),
       kPackage, std::string(kUnsupportedAlgorithm)},
      {"signature algorithm Ed'", pub, with_line(sig, 1, [](std::string& b) { b[0] = 'e'; }),
       kPackage, std::string(kUnsupportedAlgorithm)},
      {"key of 41 bytes", with_line(pub, 1, [](std::string& b) { b.pop_back(); }), sig, kPackage,
       bad_encoding},
      {"key of one line", joined(shortened(key_lines, 1)), sig, kPackage, bad_encoding},
      {"key algorithm EX", with_line(pub, 1, [](std::string& b) { b[1] = 'X'; }), sig, kPackage,
       std::string(kUnsupportedAlgorithm)},
      // The key is read first: its fault wins over the signature's.
      {"both broken", joined(shortened(key_lines, 1)), "", kPackage, bad_encoding},
      {"key outer text bad symbol", "#" + pub, sig, kPackage,
       "Invalid base64 symbol '#' (0x23) at offset 0"},
      {"signature outer text bad length", pub, "Zm9vZ", kPackage, "Invalid base64 input length 5"},
      {"signature outer text symbol after the padding", pub, sig + "A", kPackage,
       "Invalid base64 symbol 'A' (0x41) at offset " + std::to_string(sig.size())},
      {"signature outer text bad end", pub, "Zg", kPackage,
       "Invalid base64 end of input: missing or misplaced padding"},
      {"key outer text bad last symbol", "Zh==", sig, kPackage,
       "Invalid last base64 symbol 'h' (0x68) at offset 1"},
      {"signature not UTF-8", pub, base64("untrusted comment: \xff\xfe\n"), kPackage,
       "The signature decoded from base64 is not UTF-8 text: \"untrusted comment: "
       "\xEF\xBF\xBD\xEF\xBF\xBD\n\". Give the contents of the package's signature (.minisig) "
       "file."},
      {"key not UTF-8", base64("\xc3\x28"), sig, kPackage,
       "The public key decoded from base64 is not UTF-8 text: \"\xEF\xBF\xBD(\". Give the "
       "contents of the public key (.pub) file."},
  };
  for (const auto& c : cases) {
    // Outer base64 faults keep their exact text and offset, while faults in an inner line are all
    // reported as the one encoding error.
    const auto got = verify_bytes(c.key, c.signature, c.package);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error(), c.error) << c.name;
  }
}

TEST_F(Signatures, KeyAndSignatureFilesWithCarriageReturnsAndExtraLinesStillWork) {
  auto ls = lines(key_.sign(kPackage));
  std::string text;
  // Splitting at the newline leaves a carriage return at the end of each line. It has to be
  // dropped before the inner base64 is decoded and before the trusted comment is checked, because
  // the tool signed that comment without it.
  for (const auto& l : ls) text += l + "\r\n";
  text += "a fifth line that nobody reads\n";
  EXPECT_TRUE(verify_bytes(key_.public_key(), base64(text), kPackage).ok());
}

}  // namespace
}  // namespace qor::update
