/*
 * Answers WebKit's requests for the application's own URL scheme from a shared PageFiles set.
 * serve_from registers the scheme on a web context once and hands WebKit a heap-held shared_ptr.
 * on_app_request reads that pointer on each request, and drop_files deletes it when WebKit
 * releases the registration; later calls swap new files in behind the same pointer. Each request
 * goes through answer, which serves paths only for the app host and otherwise gives a plain 404.
 * respond then turns the result into a WebKit response with headers of its own. page_at runs the
 * same lookup directly, for HTML pages only.
 */
#include "gtk/app_scheme.hpp"

#include "desktop/page_policy.hpp"
#include "gtk/gobject_holders.hpp"

#include <libsoup/soup.h>

#include <string>

namespace velmorant {
namespace {

constexpr const char* app_host = "localhost";

PageFileResponse not_found() {
    return PageFileResponse{
        .status = 404, .mime_type = "text/plain", .body = "Not Found", .content_security_policy = {}};
}

// Only our own host has files; any other host of the scheme has none.
PageFileResponse answer(const PageFiles* files, const char* url) {
    GUri* uri = g_uri_parse(url, G_URI_FLAGS_ENCODED, nullptr);
    // A URL that fails to parse, uses another scheme or names another host is not ours; g_strcmp0
    // also copes with a URL that has no host.
    bool ours = uri && g_uri_get_scheme(uri) == app_scheme && g_strcmp0(g_uri_get_host(uri), app_host) == 0;
    // Without files, or for a foreign URL, the answer is the 404. G_URI_FLAGS_ENCODED leaves the
    // path percent-encoded as it was requested.
    PageFileResponse response = files && ours ? files->serve(g_uri_get_path(uri)) : not_found();
    // Freed only after serve has finished with the path string, which the parsed URI owns.
    if (uri) g_uri_unref(uri);
    return response;
}

void respond(WebKitURISchemeRequest* request, PageFileResponse file) {
    // The body moves into GBytes without a copy. The memory stream takes its own reference, so
    // dropping ours once the response exists leaves the stream owning the data.
    GBytes* bytes = bytes_owning(std::move(file.body));
    auto stream = GObjectRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
    auto response = GObjectRef<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes))));
    g_bytes_unref(bytes);

    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(file.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), file.mime_type.c_str());
    // The headers the page sees replace the ones WebKit would make up.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", file.mime_type.c_str());
    if (!file.content_security_policy.empty()) {
        soup_message_headers_append(headers, "Content-Security-Policy", file.content_security_policy.c_str());
    }
    // The headers pass to the response here, so they are not freed in this function.
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void on_app_request(WebKitURISchemeRequest* request, gpointer data) noexcept {
    auto* files = static_cast<std::shared_ptr<const PageFiles>*>(data);
    // Any exception while building the answer yields false, so the request is still finished, with
    // an error, rather than left pending in WebKit.
    bool answered = guarded_or("serving an app page", false, [&] {
        respond(request, answer(files->get(), webkit_uri_scheme_request_get_uri(request)));
        return true;
    });
    if (answered) return;
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "the page could not be served");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// Destroy notify of the scheme registration: deleting the heap-held shared_ptr releases the files.
void drop_files(gpointer data) noexcept { delete static_cast<std::shared_ptr<const PageFiles>*>(data); }

}  // namespace

void AppScheme::serve_from(WebKitWebContext* context, std::shared_ptr<const PageFiles> files) {
    // Already registered: WebKit holds files_, so the new files replace the old ones behind it and
    // the next request sees them.
    if (files_) {
        *files_ = std::move(files);
        return;
    }
    files_ = new std::shared_ptr<const PageFiles>(std::move(files));
    std::string scheme(app_scheme);
    // Secure, so its pages are a secure context; CORS-enabled, so they may
    // fetch their own files; display-isolated, so no page of another scheme
    // can load or frame them.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_display_isolated(security, scheme.c_str());
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_app_request, files_, drop_files);
}

std::optional<std::string> AppScheme::page_at(std::string_view url) const {
    // A quick prefix test before any parsing. A call before serve_from, or a URL outside our base,
    // gets nothing.
    if (!files_ || !url.starts_with(app_url_base)) return std::nullopt;
    PageFileResponse page = answer(files_->get(), std::string(url).c_str());
    // Only a successful HTML answer goes on; page_with_policy is given the body and policy to make
    // the page that is returned.
    if (page.status != 200 || page.mime_type != "text/html") return std::nullopt;
    return page_with_policy(page.body, page.content_security_policy);
}

}  // namespace velmorant
