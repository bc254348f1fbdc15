# The sources of corvel_sources, by name: a file is built only when it is named here.
set(sources
    answer_json.cpp
    apple_tv_reading.cpp
    apple_tv_source.cpp
    catalogue_support.cpp
    image_ref.cpp
    itunes_source.cpp
    politeness.cpp
    region.cpp
    service_address.cpp
    source_cache.cpp
    source_settings.cpp
    stable_hash.cpp
    tmdb_cache.cpp
    tmdb_client.cpp
    tmdb_records.cpp
)
