// libcurl, loaded when the first request is made. Linking it pulls some
// thirty shared libraries (TLS, Kerberos, LDAP, ...) into every start, which
// costs more than most commands take; most runs (help, completion, version,
// examples) never make a request. These definitions stand in for the
// library's entry points the client uses and forward to it.
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

struct Api {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  void (*easy_cleanup)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  CURLU* (*url)();
  void (*url_cleanup)(CURLU*);
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
  const char* (*url_strerror)(CURLUcode);
};

template <typename F>
void bind(void* lib, F& fn, const char* name) {
  fn = reinterpret_cast<F>(dlsym(lib, name));
  if (!fn) {
    std::fprintf(stderr, "libcurl: %s missing\n", name);
    std::abort();
  }
}

const Api& api() {
  static const Api a = [] {
    Api x{};
    void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      // Without the library no request can be made at all.
      std::fprintf(stderr, "libcurl: %s\n", dlerror());
      std::abort();
    }
    bind(lib, x.global_init, "curl_global_init");
    bind(lib, x.easy_init, "curl_easy_init");
    bind(lib, x.easy_setopt, "curl_easy_setopt");
    bind(lib, x.easy_perform, "curl_easy_perform");
    bind(lib, x.easy_getinfo, "curl_easy_getinfo");
    bind(lib, x.easy_cleanup, "curl_easy_cleanup");
    bind(lib, x.easy_strerror, "curl_easy_strerror");
    bind(lib, x.slist_append, "curl_slist_append");
    bind(lib, x.slist_free_all, "curl_slist_free_all");
    bind(lib, x.url, "curl_url");
    bind(lib, x.url_cleanup, "curl_url_cleanup");
    bind(lib, x.url_set, "curl_url_set");
    bind(lib, x.url_strerror, "curl_url_strerror");
    return x;
  }();
  return a;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) { return api().global_init(flags); }
CURL* curl_easy_init() { return api().easy_init(); }
CURLcode curl_easy_perform(CURL* c) { return api().easy_perform(c); }
void curl_easy_cleanup(CURL* c) { api().easy_cleanup(c); }
const char* curl_easy_strerror(CURLcode rc) { return api().easy_strerror(rc); }
curl_slist* curl_slist_append(curl_slist* l, const char* s) { return api().slist_append(l, s); }
void curl_slist_free_all(curl_slist* l) { api().slist_free_all(l); }
CURLU* curl_url() { return api().url(); }
void curl_url_cleanup(CURLU* u) { api().url_cleanup(u); }
CURLUcode curl_url_set(CURLU* u, CURLUPart what, const char* part, unsigned int flags) {
  return api().url_set(u, what, part, flags);
}
const char* curl_url_strerror(CURLUcode rc) { return api().url_strerror(rc); }

// The option's type follows from its number, as the library's own headers
// define it: longs below 10000, then object pointers, function pointers,
// curl_off_t and blobs.
CURLcode curl_easy_setopt(CURL* c, CURLoption option, ...) {
  va_list ap;
  va_start(ap, option);
  CURLcode rc;
  int o = int(option);
  if (o < CURLOPTTYPE_OBJECTPOINT) {
    rc = api().easy_setopt(c, option, va_arg(ap, long));
  } else if (o < CURLOPTTYPE_FUNCTIONPOINT) {
    rc = api().easy_setopt(c, option, va_arg(ap, void*));
  } else if (o < CURLOPTTYPE_OFF_T) {
    rc = api().easy_setopt(c, option, va_arg(ap, void (*)()));
  } else if (o < CURLOPTTYPE_BLOB) {
    rc = api().easy_setopt(c, option, va_arg(ap, curl_off_t));
  } else {
    rc = api().easy_setopt(c, option, va_arg(ap, void*));
  }
  va_end(ap);
  return rc;
}

// Every CURLINFO takes a pointer to where the answer goes.
CURLcode curl_easy_getinfo(CURL* c, CURLINFO info, ...) {
  va_list ap;
  va_start(ap, info);
  CURLcode rc = api().easy_getinfo(c, info, va_arg(ap, void*));
  va_end(ap);
  return rc;
}

}  // extern "C"
