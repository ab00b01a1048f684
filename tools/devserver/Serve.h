// The loopback server answering with the development site's pages.
#pragma once

#include "DevSite.h"
#include "httpserver/HttpTestServer.h"

namespace sowmere::devserver {

inline testing::HttpResponse toResponse(const Reply& reply) {
    testing::HttpResponse response;
    response.status = reply.status;
    response.headers = {{"Content-Type", reply.contentType}};
    if (!reply.location.empty()) response.headers.emplace_back("Location", reply.location);
    response.body = reply.body;
    return response;
}

// Lets the loopback server answer every request with the development site's pages.
inline void serveDevSite(testing::HttpTestServer& server, const DevSite& site) {
    server.setDefaultHandler([&site](const testing::HttpRequest& request) {
        return toResponse(
            site.answer(request.pathWithQuery(), request.host, request.header("Referer")));
    });
}

// The same as one client's proxy that the engines take for a robot after too many requests:
// past the window's limit a request gets `style`'s answer instead of the page. The verification
// page a redirect leads to is never counted.
inline void serveBanningProxy(testing::HttpTestServer& server, const DevSite& site, BanWindow& bans,
                              BlockStyle style) {
    server.setDefaultHandler([&site, &bans, style](const testing::HttpRequest& request) {
        if (!isCheckRequest(request.host, request.path) && bans.blocked()) {
            return toResponse(blockedReply(style, request.pathWithQuery(), request.host));
        }
        return toResponse(
            site.answer(request.pathWithQuery(), request.host, request.header("Referer")));
    });
}

}  // namespace sowmere::devserver
