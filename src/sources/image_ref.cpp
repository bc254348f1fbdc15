/*
 * Gives a picture path its full address, where a path already beginning with "http" ignores the
 * size, and lets validUrl judge either result.
 */
#include "sources/image_ref.h"

#include "sources/catalogue_support.h"
#include "sources/service_address.h"

namespace corvel::ImageRef {

std::optional<std::string> url(std::string_view path, std::string_view size) {
    std::string address = path.starts_with("http") ? std::string(path)
                                                   : ServiceAddress::tmdbImages() + std::string(size) + std::string(path);
    return Catalogue::validUrl(std::move(address));
}

}  // namespace corvel::ImageRef
