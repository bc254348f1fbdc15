// The match picker's services with Apple TV and iTunes Store clients of their own that ask a fake
// server on 127.0.0.1 and never wait for their turn, so that no picker test reaches the internet.
#pragma once

#include <memory>
#include <string>

#include "foundation/http_client.h"
#include "screens/main/picker_services.h"
#include "sources/apple_tv_source.h"
#include "sources/itunes_source.h"

namespace corvel::test {

inline PickerServices withFakeCatalogues(PickerServices services, const std::string& address) {
    // Sessions of their own, closed with the clients: the fake server then stops without waiting
    // for idle connections.
    auto options = [&address] {
        return Catalogue::ClientOptions{
            address, {}, [](Politeness::Duration, const std::function<bool()>&) {}, std::make_shared<HttpSession>()};
    };
    auto appleTV = std::make_shared<AppleTVSource>(options());
    auto itunes = std::make_shared<ITunesSource>(options());
    services.catalogue = [appleTV, itunes](SourceID source) -> std::shared_ptr<ExternalSource> {
        switch (source) {
            case SourceID::appleTV:
                return appleTV;
            case SourceID::itunes:
                return itunes;
            case SourceID::tmdb:
                return nullptr;
        }
        return nullptr;
    };
    return services;
}

}  // namespace corvel::test
