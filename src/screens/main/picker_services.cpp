#include "screens/main/picker_services.h"

#include "app/catalogue_access.h"
#include "sources/apple_tv_source.h"
#include "sources/itunes_source.h"
#include "sources/source_settings.h"

namespace corvel {

PickerServices PickerServices::real(const Runtime& runtime) {
    return PickerServices{
        CatalogueAccess::real().tmdb,
        [](SourceID source) -> std::shared_ptr<ExternalSource> {
            // The shared clients live for the whole process: the pointer owns nothing.
            switch (source) {
                case SourceID::appleTV:
                    return {std::shared_ptr<void>(), &AppleTVSource::shared()};
                case SourceID::itunes:
                    return {std::shared_ptr<void>(), &ITunesSource::shared()};
                case SourceID::tmdb:
                    return nullptr;
            }
            return nullptr;
        },
        [] { return SourceSettings::active(); },
        runtime,
    };
}

}  // namespace corvel
