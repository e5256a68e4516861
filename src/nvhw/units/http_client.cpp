#include "nvhw/units/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <new>

#include "nvhw/shared_library.hpp"

namespace nvhw {
namespace {

// libcurl's functions, from the library opened and initialised at the first request: linked
// in, it and the TLS, SSH, LDAP and Kerberos libraries it needs would be loaded and relocated
// at every start of the service, which mostly never posts.
struct Curl {
    // Throws HttpRequestError when libcurl cannot be opened or started; tries again next time.
    static const Curl& get() {
        try {
            static const Curl curl;
            return curl;
        } catch (const SharedLibraryError& failure) {
            throw HttpRequestError(HttpFailure::no_connection,
                                   std::string("libcurl cannot be loaded: ") + failure.what());
        }
    }

    SharedLibrary library{"libcurl.so.4", "libcurl.so"};
    NVHW_SHARED_FUNCTION(global_init, curl_global_init);
    NVHW_SHARED_FUNCTION(easy_strerror, curl_easy_strerror);
    NVHW_SHARED_FUNCTION(easy_init, curl_easy_init);
    NVHW_SHARED_FUNCTION(easy_cleanup, curl_easy_cleanup);
    NVHW_SHARED_FUNCTION(easy_setopt, curl_easy_setopt);
    NVHW_SHARED_FUNCTION(easy_perform, curl_easy_perform);
    NVHW_SHARED_FUNCTION(easy_getinfo, curl_easy_getinfo);
    NVHW_SHARED_FUNCTION(slist_append, curl_slist_append);
    NVHW_SHARED_FUNCTION(slist_free_all, curl_slist_free_all);
    NVHW_SHARED_FUNCTION(url, curl_url);
    NVHW_SHARED_FUNCTION(url_set, curl_url_set);
    NVHW_SHARED_FUNCTION(url_strerror, curl_url_strerror);
    NVHW_SHARED_FUNCTION(url_cleanup, curl_url_cleanup);

  private:
    // curl_global_init is not safe to race with other curl calls, so it runs once, first.
    Curl() {
        if (const CURLcode result = global_init(CURL_GLOBAL_DEFAULT); result != CURLE_OK)
            throw HttpRequestError(HttpFailure::no_connection,
                                   std::string("libcurl cannot start: ") + easy_strerror(result));
    }
};

struct EasyCleanup {
    void operator()(CURL* handle) const { Curl::get().easy_cleanup(handle); }
};
struct ListCleanup {
    void operator()(curl_slist* list) const { Curl::get().slist_free_all(list); }
};
struct UrlCleanup {
    void operator()(CURLU* url) const { Curl::get().url_cleanup(url); }
};
using Easy = std::unique_ptr<CURL, EasyCleanup>;
using HeaderList = std::unique_ptr<curl_slist, ListCleanup>;
using Url = std::unique_ptr<CURLU, UrlCleanup>;

struct Reply {
    std::string body;
    bool too_large = false;
};

std::size_t append_to_reply(char* data, std::size_t size, std::size_t count, void* target) {
    auto& reply = *static_cast<Reply*>(target);
    const std::size_t length = size * count;
    if (reply.body.size() + length > MAX_REPLY_SIZE) {
        reply.too_large = true;
        return 0;  // makes curl stop with a write error
    }
    reply.body.append(data, length);
    return length;
}

// A line break in the token would smuggle further headers into the request.
void check_token(std::string_view token) {
    if (std::ranges::any_of(token, [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
        throw std::invalid_argument("The bearer token contains a control character");
    }
}

HeaderList json_headers() {
    const Curl& curl = Curl::get();
    curl_slist* list = nullptr;
    for (const char* header : {"Content-Type: application/json", "Accept: application/json",
                               "Expect:"}) {  // no 100-continue round trip
        curl_slist* extended = curl.slist_append(list, header);
        if (!extended) {
            curl.slist_free_all(list);
            throw std::bad_alloc();
        }
        list = extended;
    }
    return HeaderList(list);
}

// Parsed with blanks allowed and whatever the wire cannot carry percent-encoded.
Url parsed_url(const std::string& url) {
    const Curl& curl = Curl::get();
    Url parsed(curl.url());
    if (!parsed) throw std::bad_alloc();
    if (const CURLUcode result = curl.url_set(parsed.get(), CURLUPART_URL, url.c_str(),
                                              CURLU_ALLOW_SPACE | CURLU_URLENCODE);
        result != CURLUE_OK) {
        throw HttpRequestError(HttpFailure::no_connection,
                               "POST " + url + " failed: " + curl.url_strerror(result));
    }
    return parsed;
}

HttpFailure failure_of(CURLcode result) {
    switch (result) {
        case CURLE_OPERATION_TIMEDOUT:
            return HttpFailure::timed_out;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
            return HttpFailure::no_connection;
        default:
            return HttpFailure::broken_off;
    }
}

}  // namespace

HttpResponse post_json(const std::string& url, const std::string& body,
                       std::string_view bearer_token, const HttpTimeouts& timeouts) {
    check_token(bearer_token);
    const Curl& curl = Curl::get();
    const Url target = parsed_url(url);  // before the handle that refers to it
    const Easy easy(curl.easy_init());
    if (!easy)
        throw HttpRequestError(HttpFailure::no_connection, "libcurl cannot create a request");
    const HeaderList headers = json_headers();
    const std::string token(bearer_token);
    Reply reply;
    char error[CURL_ERROR_SIZE] = "";
    CURL* handle = easy.get();
    curl.easy_setopt(handle, CURLOPT_CURLU, target.get());
    curl.easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl.easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl.easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(timeouts.connect.count()));
    curl.easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts.total.count()));
    curl.easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    // As libcurl's own credential, the token goes only to the host first asked: a redirect
    // elsewhere (another host, port or scheme) arrives without it.
    curl.easy_setopt(handle, CURLOPT_HTTPAUTH, CURLAUTH_BEARER);
    curl.easy_setopt(handle, CURLOPT_XOAUTH2_BEARER, token.c_str());
    curl.easy_setopt(handle, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl.easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl.easy_setopt(handle, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    curl.easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl.easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
    curl.easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl.easy_setopt(handle, CURLOPT_WRITEFUNCTION, append_to_reply);
    curl.easy_setopt(handle, CURLOPT_WRITEDATA, &reply);
    curl.easy_setopt(handle, CURLOPT_ERRORBUFFER, error);

    if (const CURLcode result = curl.easy_perform(handle); result != CURLE_OK) {
        const std::string detail = reply.too_large ? "the reply is larger than " +
                                                         std::to_string(MAX_REPLY_SIZE) + " bytes"
                                   : error[0] != '\0' ? std::string(error)
                                                      : std::string(curl.easy_strerror(result));
        throw HttpRequestError(failure_of(result), "POST " + url + " failed: " + detail);
    }
    long status_code = 0;
    curl.easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status_code);
    return {status_code, std::move(reply.body)};
}

}  // namespace nvhw
