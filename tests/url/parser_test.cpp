// Behaviour the shared corpora do not pin down: our failure texts and a few host cases.
#include <gtest/gtest.h>

#include "url/url.h"

namespace qor::url {
namespace {

TEST(Parse, FailureTexts) {
  const struct {
    std::string_view input, error;
  } cases[] = {
      {"no-scheme", kRelativeWithoutBase},
      {"", kRelativeWithoutBase},
      {"http://", kEmptyHost},
      {"http://user@/", kEmptyHost},
      {"http://:80/", kEmptyHost},
      {"http://a:99999", kInvalidPort},
      {"http://a:65536/", kInvalidPort},
      {"http://a:8o/", kInvalidPort},
      {"http://a:123456789012345678901234567890/", kInvalidPort},
      {"http://1.2.3.4.5", kInvalidIpv4},
      {"http://256.0.0.1/", kInvalidIpv4},
      {"http://0x100000000/", kInvalidIpv4},
      {"http://[::1", kInvalidIpv6},
      {"http://[::1::2]/", kInvalidIpv6},
      {"http://[1:2:3:4:5:6:7:8:9]/", kInvalidIpv6},
      {"http://a b", kInvalidDomainCharacter},
      {"http://a%25b/", kInvalidDomainCharacter},
      {"qor://a b/", kInvalidHostCharacter},
      {"http://xn--a.\xC3\x9F/", kInvalidIdn},
      {"http://\xE2\x80\x8D.example/", kInvalidIdn},
      {"http://%C2%AD/", kInvalidIdn},  // maps to nothing: an empty domain
  };
  for (const auto& c : cases) {
    const auto url = parse(c.input);
    ASSERT_FALSE(url.ok()) << c.input << " gave " << url->href();
    EXPECT_EQ(url.error(), c.error) << c.input;
  }
}

// UTS #46 as the URL Standard sets it: no hyphen rules, no DNS length limit, no STD3 rules, and
// symbols that IDNA2008 would refuse kept valid.
TEST(Parse, IdnLabelsFollowUts46WithTheStandardsOptions) {
  const struct {
    std::string_view host, ascii;
  } cases[] = {
      {"a\u00DF--", "xn--a---5ka"},
      {"-\u00DF", "xn----qfa"},
      {"\u00DF-.example", "xn----pfa.example"},
      {"ab--c\u00DF-", "xn--ab--c--fta"},
      {"x01234567890123456789012345678901234567890123456789012345678901\u00DF",
       "xn--x01234567890123456789012345678901234567890123456789012345678901-s9e"},
      {"x01234567890123456789012345678901234567890123456789012345678901\u00DF-",
       "xn--x01234567890123456789012345678901234567890123456789012345678901--idf"},
      {"xn--a---5ka.\u00DF", "xn--a---5ka.xn--zca"},
      {"\u1E9E.com", "xn--zca.com"},
      {"b\u00FC(cer.example", "xn--b(cer-kva.example"},
      {"\u00DF--\u2665", "xn-----fia0459a"},
      {"\u2603.example", "xn--n3h.example"},
  };
  for (const auto& c : cases) {
    const auto url = parse("https://" + std::string(c.host) + "/");
    ASSERT_TRUE(url.ok()) << c.host << ": " << url.error();
    EXPECT_EQ(url->hostname(), c.ascii) << c.host;
  }
  // A non-ASCII label cannot claim to be Punycode, a domain with one carries no invalid Punycode,
  // and bidi and joiner rules still hold.
  for (std::string_view host :
       {"xn--\u00DF", "xn--ss-.\u00DF", "xn--a.\u00DF", "a\u200Db.\u00DF", "\u05D0a.\u00DF"}) {
    EXPECT_FALSE(parse("https://" + std::string(host) + "/").ok()) << host;
  }
}

TEST(DisplayAddress, EncodedLabelsShowInUnicodeAndTheRestAsSerialized) {
  const struct {
    std::string_view href, shown;
  } cases[] = {
      {"http://xn--fiqs8s.xn--0zwm56d:8080/a?b#c", "http://中国.测试:8080/a?b#c"},
      {"https://u:p@ws.xn--fiqs8s/", "https://u:p@ws.中国/"},
      // Only the host: a path stays as sent.
      {"http://xn--fiqs8s/%E8%B7%AF", "http://中国/%E8%B7%AF"},
      {"http://ws.example.com/", "http://ws.example.com/"},
      {"http://127.0.0.1:9/", "http://127.0.0.1:9/"},
      {"http://[::1]/", "http://[::1]/"},
      // Not Punycode at all: shown as it is rather than half decoded.
      {"http://xn--zz.example/", "http://xn--zz.example/"},
      {"qor://xn--fiqs8s/", "qor://xn--fiqs8s/"},
      {"not an address", "not an address"},
  };
  for (const auto& c : cases) EXPECT_EQ(display_address(c.href), c.shown) << c.href;
}

TEST(Parse, NonSpecialHostsAreOpaque) {
  const struct {
    std::string_view input, hostname, username, href;
  } cases[] = {
      {"qor://localhost.evil", "localhost.evil", "", "qor://localhost.evil"},
      {"qor://localhost@x", "x", "localhost", "qor://localhost@x"},
      {"QOR://LOCALHOST", "LOCALHOST", "", "qor://LOCALHOST"},
      {"qor://EXAMPLE.com:8080/a", "EXAMPLE.com", "", "qor://EXAMPLE.com:8080/a"},
      {"qor://%41\xC3\xA9/", "%41%C3%A9", "", "qor://%41%C3%A9/"},
  };
  for (const auto& c : cases) {
    const auto url = parse(c.input);
    ASSERT_TRUE(url.ok()) << c.input << ": " << url.error();
    EXPECT_EQ(url->hostname(), c.hostname) << c.input;
    EXPECT_EQ(url->username, c.username) << c.input;
    EXPECT_EQ(url->href(), c.href) << c.input;
    EXPECT_EQ(url->origin(), "null") << c.input;
  }
}

TEST(Parse, TemplateBracesInPathArePercentEncoded) {
  const auto url = parse("http://172.16.0.10/app/{{placeholder}}/x?{{q}}#{{f}}");
  ASSERT_TRUE(url.ok()) << url.error();
  EXPECT_EQ(url->pathname(), "/app/%7B%7Bplaceholder%7D%7D/x");
  // The query and fragment sets leave braces alone.
  EXPECT_EQ(url->href(), "http://172.16.0.10/app/%7B%7Bplaceholder%7D%7D/x?{{q}}#{{f}}");
}

TEST(Parse, DefaultPortsAreElidedPerScheme) {
  const struct {
    std::string_view input, host, origin;
  } cases[] = {
      {"http://a:80/", "a", "http://a"},         {"https://a:443/", "a", "https://a"},
      {"https://a:80/", "a:80", "https://a:80"}, {"ws://a:80/", "a", "ws://a"},
      {"wss://a:0443/", "a", "wss://a"},         {"ftp://a:21/", "a", "ftp://a"},
      {"qor://a:80/", "a:80", "null"},
  };
  for (const auto& c : cases) {
    const auto url = parse(c.input);
    ASSERT_TRUE(url.ok()) << c.input << ": " << url.error();
    EXPECT_EQ(url->host_and_port(), c.host) << c.input;
    EXPECT_EQ(url->origin(), c.origin) << c.input;
  }
}

TEST(Parse, BlobOriginComesFromTheInnerUrl) {
  const struct {
    std::string_view input, origin;
  } cases[] = {
      {"blob:https://example.com:443/uuid", "https://example.com"},
      {"blob:http://172.16.0.10:8080/x", "http://172.16.0.10:8080"},
      {"blob:ws://example.com/x", "null"},
      {"blob:file:///tmp/x", "null"},
      {"blob:not a url", "null"},
  };
  for (const auto& c : cases) {
    const auto url = parse(c.input);
    ASSERT_TRUE(url.ok()) << c.input << ": " << url.error();
    EXPECT_EQ(url->origin(), c.origin) << c.input;
  }
}

TEST(Parse, InvalidUtf8DecodesWithReplacementCharacters) {
  const struct {
    std::string_view input, href;
  } cases[] = {
      {"http://a/\xFF", "http://a/%EF%BF%BD"},
      {"http://a/?\xC3", "http://a/?%EF%BF%BD"},
      {"qor:\xE2\x82x", "qor:%EF%BF%BDx"},
  };
  for (const auto& c : cases) {
    const auto url = parse(c.input);
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_EQ(url->href(), c.href);
  }
  // A replacement character in a domain is not a valid label.
  EXPECT_FALSE(parse("http://a\xFF.com/").ok());
}

TEST(Parse, RelativeReferencesAgainstABase) {
  const auto base = parse("http://172.16.0.10/app/doc/123?tab=files#c12");
  ASSERT_TRUE(base.ok());
  const struct {
    std::string_view input, href;
  } cases[] = {
      {"", "http://172.16.0.10/app/doc/123?tab=files"},
      {"#c13", "http://172.16.0.10/app/doc/123?tab=files#c13"},
      {"?tab=info", "http://172.16.0.10/app/doc/123?tab=info"},
      {"456", "http://172.16.0.10/app/doc/456"},
      {"../../x", "http://172.16.0.10/x"},
      {"../../../../x", "http://172.16.0.10/x"},
      {"//other/y", "http://other/y"},
      {"\\\\other\\y", "http://other/y"},
      {"https:z", "https://z/"},
      {"http:z", "http://172.16.0.10/app/doc/z"},
  };
  for (const auto& c : cases) {
    const auto url = parse(c.input, &base.value());
    ASSERT_TRUE(url.ok()) << c.input << ": " << url.error();
    EXPECT_EQ(url->href(), c.href) << c.input;
  }
}

TEST(ForLog, NamesTheAddressWithoutWhatCouldCarryASecret) {
  const struct {
    std::string_view address, logged;
  } cases[] = {
      {"http://172.16.0.10:8080/app/doc?tab=files#c12", "http://172.16.0.10:8080/app/doc"},
      {"https://alice:s3cret@work.example/login?token=abc", "https://work.example/login"},
      {"https://alice@work.example/", "https://work.example/"},
      {"https://a@b:c@work.example/p", "https://work.example/p"},
      {"mailto:a@example.com?subject=x&body=y", "mailto:a@example.com"},
      {"tel:+861234", "tel:+861234"},
      {"ftp://u:p@example.com/f;type=a", "ftp://example.com/f;type=a"},
      {"qor://localhost/index.html#top", "qor://localhost/index.html"},
      // What the parser refuses is cut by hand.
      {"http://", "http://"},
      {"http://alice:s3cret@", "http://"},
      {"http://alice:s3cret@[::1/x?token=abc", "http://[::1/x"},
      {"http://u:p@bad host\\x?q", "http://bad host\\x"},
      {"not an address?token=abc#f", "not an address"},
      // One line, whatever the address holds.
      {"http://\nfake line\r", "http://%0Afake line%0D"},
      {"x\x7f\xff", "x%7F\xEF\xBF\xBD"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(for_log(c.address), c.logged) << c.address;
}

}  // namespace
}  // namespace qor::url
