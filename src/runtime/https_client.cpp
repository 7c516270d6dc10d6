#include "runtime/https_client.hpp"

#include <curl/curl.h>
#include <dlfcn.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace velmorant {
namespace {

// libcurl and its tree of TLS, LDAP, SSH and other libraries cost every start
// their symbol lookups; only the updater needs them, so they are loaded when
// it first asks.
struct Curl {
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
};

template <class F>
bool find(void* library, const char* name, F& function) {
    function = reinterpret_cast<F>(::dlsym(library, name));
    return function != nullptr;
}

std::expected<const Curl*, std::string> load_curl() {
    static const std::expected<Curl, std::string> loaded = []() -> std::expected<Curl, std::string> {
        // Never closed: the library stays for the rest of the process.
        void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!library) return std::unexpected(std::string("the HTTP library could not be loaded: ") + ::dlerror());
        Curl curl;
        bool all = find(library, "curl_global_init", curl.global_init) &&
                   find(library, "curl_easy_init", curl.easy_init) &&
                   find(library, "curl_easy_cleanup", curl.easy_cleanup) &&
                   find(library, "curl_easy_setopt", curl.easy_setopt) &&
                   find(library, "curl_easy_perform", curl.easy_perform) &&
                   find(library, "curl_easy_getinfo", curl.easy_getinfo) &&
                   find(library, "curl_easy_strerror", curl.easy_strerror);
        if (!all) return std::unexpected("the HTTP library lacks a function it should have");
        if (curl.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return std::unexpected("the HTTP library could not start");
        return curl;
    }();
    if (!loaded) return std::unexpected(loaded.error());
    return &*loaded;
}

struct Transfer {
    std::function<bool(const char*, size_t)> sink;  // false stops the transfer
    uint64_t received = 0;
    uint64_t max_body = 0;
    bool too_large = false;
    bool write_failed = false;
};

size_t take_body(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    size_t bytes = size * count;
    if (transfer.max_body != 0 && transfer.received + bytes > transfer.max_body) {
        transfer.too_large = true;
        return 0;
    }
    transfer.received += bytes;
    if (!transfer.sink(data, bytes)) {
        transfer.write_failed = true;
        return 0;
    }
    return bytes;
}

std::expected<long, std::string> perform(const HttpsRequest& request, Transfer& transfer) {
    auto curl = load_curl();
    if (!curl) return std::unexpected(curl.error());
    const Curl& api = **curl;
    std::unique_ptr<CURL, void (*)(CURL*)> handle(api.easy_init(), api.easy_cleanup);
    if (!handle) return std::unexpected("could not start an HTTP transfer");
    transfer.max_body = request.max_body;
    char error[CURL_ERROR_SIZE] = {};
    CURL* c = handle.get();
    api.easy_setopt(c, CURLOPT_URL, request.url.c_str());
    api.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    api.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    api.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    api.easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    api.easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    api.easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!request.ca_file.empty()) api.easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
    api.easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count() * 1000));
    // A declared length above the cap ends the transfer before any of it comes.
    if (request.max_body != 0)
        api.easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body));
    api.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    api.easy_setopt(c, CURLOPT_USERAGENT, "Velmorant updater");
    api.easy_setopt(c, CURLOPT_WRITEFUNCTION, take_body);
    api.easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    api.easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    CURLcode code = api.easy_perform(c);
    if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED)
        return std::unexpected("the answer is larger than expected");
    if (transfer.write_failed) return std::unexpected("could not write the answer to disk");
    if (code != CURLE_OK) return std::unexpected(error[0] != '\0' ? std::string(error) : api.easy_strerror(code));
    long status = 0;
    api.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t wrote = ::write(fd, data, size);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        data += wrote;
        size -= static_cast<size_t>(wrote);
    }
    return true;
}

}  // namespace

std::expected<HttpsResponse, std::string> https_get(const HttpsRequest& request) {
    HttpsResponse response;
    Transfer transfer;
    transfer.sink = [&response](const char* data, size_t size) {
        response.body.insert(response.body.end(), data, data + size);
        return true;
    };
    auto status = perform(request, transfer);
    if (!status) return std::unexpected(status.error());
    response.status = *status;
    return response;
}

std::expected<long, std::string> https_get_to_file(const HttpsRequest& request, int fd) {
    Transfer transfer;
    transfer.sink = [fd](const char* data, size_t size) { return write_all(fd, data, size); };
    return perform(request, transfer);
}

}  // namespace velmorant
