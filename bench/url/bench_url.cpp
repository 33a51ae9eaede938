// bench_url: URLs per second of qor::url::parse and of libcurl's URL API on the same list, parse
// plus serialization on both sides, repetitions interleaved so both see the same machine state.
//
//   bench_url [repetitions] [corpora folder]
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "url/url.h"

namespace {

// The href fields of the web-platform-tests cases: every kind of URL the parser meets, odd ones
// included. Lone-surrogate escapes make nlohmann reject the file; those lines are not needed here,
// so they are neutralised textually.
std::vector<std::string> corpus_urls(const std::string& folder) {
  std::ifstream in(folder + "/urltestdata.json", std::ios::binary);
  if (!in) return {};
  std::stringstream text;
  text << in.rdbuf();
  std::string raw = text.str();
  for (std::size_t at = raw.find("\\uD"); at != std::string::npos; at = raw.find("\\uD", at)) {
    const char c = at + 3 < raw.size() ? static_cast<char>(raw[at + 3] | 0x20) : '0';
    if (c >= '8' || c == 'a' || c == 'b' || c == 'c' || c == 'd' || c == 'e' || c == 'f') {
      raw.replace(at, 6, "\\uFFFD");
    }
    at += 2;
  }
  std::vector<std::string> urls;
  const auto data = nlohmann::json::parse(raw, nullptr, false);
  if (data.is_discarded()) return {};
  for (const auto& item : data) {
    if (item.is_object() && item.contains("href")) urls.push_back(item.at("href"));
  }
  return urls;
}

// What the client mostly sees: its workspace server, release feeds, other apps' pages.
std::vector<std::string> typical_urls() {
  std::vector<std::string> urls;
  const char* hosts[] = {"172.16.0.10",      "172.16.0.11:8443", "example.cn",
                         "docs.example.com", "[2001:db8::10]",   "[fd00::1]:8080",
                         "bücher.example",   "例え.jp",          "xn--fa-hia.de",
                         "10.0.0.1:3000",    "intranet.local",   "user:pw@files.example.org"};
  for (int i = 0; i < 400; ++i) {
    const std::string host = hosts[i % std::size(hosts)];
    const std::string n = std::to_string(1000 + i * 7);
    switch (i % 8) {
      case 0:
        urls.push_back("http://" + host + "/app/doc/" + n + "?tab=files#c" + std::to_string(i));
        break;
      case 1:
        urls.push_back("https://" + host + "/releases/latest.json");
        break;
      case 2:
        urls.push_back("https://" + host + "/api/v2/items/" + n + "?sort=desc&limit=50&q=a%20b");
        break;
      case 3:
        urls.push_back("http://" + host + "/app/./static/../static/js/main." + n + ".js");
        break;
      case 4:
        urls.push_back("https://" + host + ":443/login?next=%2Fapp%2Fdoc%2F" + n);
        break;
      case 5:
        urls.push_back("wss://" + host + "/socket/" + n);
        break;
      case 6:
        urls.push_back("http://" + host + "/");
        break;
      default:
        urls.push_back("https://" + host + "/search?q=" + n + "&lang=zh-CN#results");
        break;
    }
  }
  urls.push_back("file:///home/user/Documents/report%20" + std::to_string(1) + ".pdf");
  urls.push_back("file:///C:/Users/user/Desktop/notes.txt");
  urls.push_back("mailto:someone@example.com");
  urls.push_back("data:text/plain,hello");
  return urls;
}

struct Run {
  double seconds = 0;
  std::size_t accepted = 0;
  std::size_t bytes = 0;  // of the serializations, so the work cannot be optimised away
};

Run run_ours(const std::vector<std::string>& urls) {
  Run run;
  const auto start = std::chrono::steady_clock::now();
  for (const std::string& text : urls) {
    const auto url = qor::url::parse(text);
    if (url.ok()) {
      ++run.accepted;
      run.bytes += url->href().size();
    }
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return run;
}

Run run_curl(const std::vector<std::string>& urls) {
  Run run;
  const auto start = std::chrono::steady_clock::now();
  for (const std::string& text : urls) {
    CURLU* handle = curl_url();
    if (curl_url_set(handle, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
      char* out = nullptr;
      if (curl_url_get(handle, CURLUPART_URL, &out, 0) == CURLUE_OK) {
        ++run.accepted;
        run.bytes += std::char_traits<char>::length(out);
      }
      curl_free(out);
    }
    curl_url_cleanup(handle);
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return run;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Row {
  std::string name;
  std::vector<std::string> urls;
};

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(5, std::atoi(argv[1])) : 11;
  const std::string folder = argc > 2 ? argv[2] : QOR_CORPORA_DIR;
  curl_global_init(CURL_GLOBAL_DEFAULT);

  std::vector<Row> rows;
  const auto corpus = corpus_urls(folder);
  const auto typical = typical_urls();
  if (corpus.empty()) {
    std::printf("corpora not found in %s: typical URLs only\n", folder.c_str());
  } else {
    rows.push_back({"urltestdata hrefs", corpus});
  }
  // IDN hosts are split out: they cost an ICU call each, and libcurl, asked for no
  // CURLU_PUNYCODE, passes them through unconverted.
  std::vector<std::string> ascii_hosts, idn_hosts;
  for (const std::string& url : typical) {
    const bool idn = std::any_of(url.begin(), url.end(),
                                 [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    (idn ? idn_hosts : ascii_hosts).push_back(url);
  }
  rows.push_back({"typical, ASCII hosts", ascii_hosts});
  rows.push_back({"typical, IDN hosts", idn_hosts});
  rows.push_back({"typical, all", typical});
  if (!corpus.empty()) {
    std::vector<std::string> both = corpus;
    both.insert(both.end(), typical.begin(), typical.end());
    rows.push_back({"everything", both});
  }

  std::printf("%d interleaved repetitions, median; each repetition parses the list 50 times\n",
              repetitions);
  std::printf("%-20s %6s %14s %14s %12s %14s\n", "list", "URLs", "ours URL/s", "libcurl URL/s",
              "ours/libcurl", "accepted o/c");
  for (const Row& row : rows) {
    // Each timed run covers the list several times so one run lasts milliseconds, not
    // microseconds.
    std::vector<std::string> list;
    for (int k = 0; k < 50; ++k) list.insert(list.end(), row.urls.begin(), row.urls.end());
    std::vector<double> ours, curl;
    Run last_ours, last_curl;
    run_ours(list);  // warm-up: caches, allocator, ICU tables
    run_curl(list);
    for (int r = 0; r < repetitions; ++r) {
      // Alternating which goes first evens out drift within a repetition.
      if (r % 2 == 0) {
        last_ours = run_ours(list);
        last_curl = run_curl(list);
      } else {
        last_curl = run_curl(list);
        last_ours = run_ours(list);
      }
      ours.push_back(static_cast<double>(list.size()) / last_ours.seconds);
      curl.push_back(static_cast<double>(list.size()) / last_curl.seconds);
    }
    const double o = median(ours), c = median(curl);
    std::printf("%-20s %6zu %14.0f %14.0f %12.2f %7zu/%zu\n", row.name.c_str(), row.urls.size(), o,
                c, o / c, last_ours.accepted / 50, last_curl.accepted / 50);
  }
  curl_global_cleanup();
  return 0;
}
