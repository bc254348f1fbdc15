#include "sources/image_ref.h"

#include "foundation/http_client.h"
#include "sources/service_address.h"

namespace corvel::ImageRef {

std::optional<std::string> url(std::string_view path, std::string_view size) {
    std::string address = path.starts_with("http") ? std::string(path)
                                                   : ServiceAddress::tmdbImages() + std::string(size) + std::string(path);
    if (!Http::host(address)) return std::nullopt;
    return address;
}

}  // namespace corvel::ImageRef
