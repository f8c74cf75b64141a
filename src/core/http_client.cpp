#include "core/http_client.hpp"

namespace corvella {

class HttpEngine {};

HttpClient::HttpClient() : engine_(std::make_shared<HttpEngine>()) {}

awaitable<Result<HttpResponse>> HttpClient::send(HttpRequest) const {
  co_return Error("HTTP client not implemented");
}

void HttpClient::shutdown() const {}

}  // namespace corvella
