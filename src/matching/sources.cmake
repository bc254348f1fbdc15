# The sources of corvel_matching, by name: a file is built only when it is named here.
set(sources
    catalogue_details.cpp
    details_loader.cpp
    external_resolvers.cpp
    film_resolver.cpp
    matcher.cpp
    matcher_names.cpp
    matcher_scan.cpp
    review_grouping.cpp
    scan_pipeline.cpp
    season_resolver.cpp
)
