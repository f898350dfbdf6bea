#include "cli/ctl/common/http_exchange.h"

#include <curl/curl.h>

#include <strings.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <fmt/format.h>

namespace ombrix::common::internal {
namespace {

void globalInit() {
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)done;
}

// A method is an HTTP token.
bool validMethod(std::string_view m) {
  if (m.empty()) return false;
  for (char c : m) {
    bool tchar = std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!#$%&'*+-.^_`|~", c);
    if (!tchar || c == '\0') return false;
  }
  return true;
}

// A large body is fresh memory written once: huge pages save most of its
// page faults. Only the untouched, aligned inside of the buffer is advised.
void adviseHugePages(std::string& body) {
  constexpr std::uintptr_t kHuge = 2u << 20;
  if (body.capacity() < 2 * kHuge) return;
  auto begin = reinterpret_cast<std::uintptr_t>(body.data() + body.size());
  auto end = reinterpret_cast<std::uintptr_t>(body.data()) + body.capacity();
  begin = (begin + kHuge - 1) & ~(kHuge - 1);
  end &= ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

struct Progress {
  std::string* body;
  bool headersDone = false;
};

// An exception must not cross libcurl: a body that does not fit ends the
// transfer as a write error.
size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* p = static_cast<Progress*>(user);
  try {
    p->body->append(data, size * n);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return size * n;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* p = static_cast<Progress*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    p->headersDone = false;  // a new response (after 1xx or a redirect)
  } else if (line == "\r\n" || line == "\n") {
    p->headersDone = true;
  } else if (line.size() > 15 && strncasecmp(line.data(), "Content-Length:", 15) == 0) {
    // Grow the body once instead of chunk by chunk; the length is the
    // peer's word, so cap what is reserved up front (a larger body grows
    // as it arrives).
    unsigned long long len = std::strtoull(std::string(line.substr(15)).c_str(), nullptr, 10);
    constexpr unsigned long long kMaxReserve = 64ull << 20;
    try {
      p->body->reserve(static_cast<std::size_t>(std::min(len, kMaxReserve)) + 64);
    } catch (const std::bad_alloc&) {
      return 0;
    }
    adviseHugePages(*p->body);
  }
  return size * n;
}

}  // namespace

HTTPExchange Exchange(const HTTPRequest& req) {
  HTTPExchange out;
  globalInit();
  if (!validMethod(req.method)) {
    out.buildError = fmt::format("invalid method \"{}\"", req.method);
    return out;
  }
  std::string url(req.url);
  {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
    if (!u) {
      out.buildError = "out of memory";
      return out;
    }
    if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
      out.buildError = fmt::format("parse \"{}\": {}", url, curl_url_strerror(rc));
      return out;
    }
  }
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), curl_easy_cleanup);
  if (!h) {
    out.transportError = "curl_easy_init failed";
    return out;
  }
  CURL* c = h.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  Progress progress{&out.body};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are not followed: the organisation and user headers would go
  // to whatever host the reply names.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &progress);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &progress);
  if (req.timeout.count() != 0) {
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(req.timeout).count();
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(ms > 0 ? ms : 1));
  }

  std::string method(req.method);
  if (req.body) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body->data());
    if (method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  curl_slist* headers = nullptr;
  // An empty Expect keeps libcurl from waiting for "100 Continue".
  headers = curl_slist_append(headers, "Expect:");
  for (const auto& line : req.headers) headers = curl_slist_append(headers, line.c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers,
                                                                         curl_slist_free_all);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);

  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    std::string reason = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    if (progress.headersDone) {
      out.readError = reason;
    } else {
      out.transportError = reason;
    }
    return out;
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
  if (out.status >= 300 && out.status < 400) {
    char* location = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) out.redirect = location;
  }
  return out;
}

}  // namespace ombrix::common::internal
