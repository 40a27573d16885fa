# Size settings of the optimised builds (Release, RelWithDebInfo, MinSizeRel) and the symbol
# visibility of every build. Included from the top CMakeLists.txt after the compile options and
# the package look-ups, before the first target is defined.
#
# Always on:
#   - Hidden symbol visibility. GModule's pkg-config flags link every program with
#     --export-dynamic (for GtkBuilder's signal look-up by name, which we never use); with default
#     visibility that puts every function of the program in the dynamic symbol table and keeps
#     the linker from dropping any of them. Hidden symbols are never exported; the replaced
#     operator new and delete keep the default visibility that <new> gives them.
#   - In the optimised builds, one section per function and object, so that the linker drops
#     what nothing calls (--gc-sections), and --as-needed, so that the program records only the
#     libraries it calls into.
#
# Options:
#   OSTREL_PACK_RELOCS        pack the relative relocations (-z pack-relative-relocs, DT_RELR).
#                             The static tables of the permission catalogue hold thousands of
#                             pointers, each a 24-byte relocation entry in a position-independent
#                             program; packed they take a few bytes each. The program then needs
#                             glibc 2.36 or later (Debian 12, Fedora 37). Default ON where the
#                             linker supports it.
#   OSTREL_COLD_SIZE          compile the command families and plugins of the shell with -Os:
#                             thin glue over GTK, GLib and JSON that runs a few times a session,
#                             and most of the program's code. Default ON.
#   OSTREL_COLD_SIZE_TARGETS  more targets compiled with -Os (for example ostrel_context, which
#                             saves about 60 kB more but doubles the time build_application_context
#                             takes). Default empty.
#   OSTREL_LTO                link-time optimisation of the optimised builds. Default OFF: it
#                             makes the program about a quarter smaller again, but GCC 12 then
#                             spends its whole-program inlining budget (inline-unit-growth) on
#                             the JSON and container templates and leaves small functions of the
#                             hot paths out of line (string_view comparisons and substr in the
#                             navigation policy and the access checks): the navigation decision
#                             becomes three times slower and the worst access refusal about half
#                             again as slow. It also costs a quarter more build time.

include(CheckIPOSupported)
include(CheckLinkerFlag)

set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

set(ostrel_optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")

add_compile_options("$<${ostrel_optimised}:-ffunction-sections>"
                    "$<${ostrel_optimised}:-fdata-sections>")
add_link_options("$<${ostrel_optimised}:LINKER:--gc-sections>"
                 "$<${ostrel_optimised}:LINKER:--as-needed>")

check_linker_flag(CXX "LINKER:-z,pack-relative-relocs" ostrel_pack_relocs_supported)
option(OSTREL_PACK_RELOCS "Pack relative relocations (the program needs glibc 2.36)"
       ${ostrel_pack_relocs_supported})
if(OSTREL_PACK_RELOCS)
    add_link_options("$<${ostrel_optimised}:LINKER:-z,pack-relative-relocs>")
endif()

option(OSTREL_COLD_SIZE "Compile the shell's command families and plugins with -Os" ON)
set(OSTREL_COLD_SIZE_TARGETS "" CACHE STRING "More targets to compile with -Os")

option(OSTREL_LTO "Link-time optimisation of the optimised builds" OFF)
if(OSTREL_LTO)
    check_ipo_supported(RESULT ostrel_ipo_supported OUTPUT ostrel_ipo_output LANGUAGES CXX)
    if(NOT ostrel_ipo_supported)
        message(FATAL_ERROR "OSTREL_LTO: link-time optimisation is not supported: "
                            "${ostrel_ipo_output}")
    endif()
    foreach(config IN ITEMS RELEASE RELWITHDEBINFO MINSIZEREL)
        set(CMAKE_INTERPROCEDURAL_OPTIMIZATION_${config} ON)
    endforeach()
endif()

# Runs once every target exists (deferred to the end of the top directory).
function(ostrel_apply_cold_size)
    set(size "$<${ostrel_optimised}:-Os>")
    foreach(target IN LISTS OSTREL_COLD_SIZE_TARGETS)
        if(NOT TARGET ${target})
            message(FATAL_ERROR "OSTREL_COLD_SIZE_TARGETS: no target ${target}")
        endif()
        target_compile_options(${target} PRIVATE ${size})
    endforeach()
    if(NOT OSTREL_COLD_SIZE OR NOT TARGET veneer)
        return()
    endif()
    # The GTK backend of the same library (windows, web view, scheme, bridge) keeps the build's
    # optimisation level.
    get_target_property(sources veneer SOURCES)
    set(cold)
    foreach(source IN LISTS sources)
        if(source MATCHES "/(commands|plugins)/[^/]+\\.cpp$")
            list(APPEND cold ${source})
        endif()
    endforeach()
    if(cold)
        set_source_files_properties(${cold} DIRECTORY ${PROJECT_SOURCE_DIR}/veneer
            PROPERTIES COMPILE_OPTIONS "${size}")
    endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL ostrel_apply_cold_size)
