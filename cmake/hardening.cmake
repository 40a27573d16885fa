# Debian's standard hardening of the optimised builds (Release, RelWithDebInfo, MinSizeRel): the
# flags `DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags` gives on Debian 12, which
# lintian checks the packaged program against.
#
#   -D_FORTIFY_SOURCE=2        the C library's checked variants of the string and memory
#                              functions where the compiler knows the buffer's size (it needs
#                              optimisation, hence the optimised builds only; any level the
#                              compiler sets itself is replaced)
#   -fstack-protector-strong   a canary in the frames of functions with local arrays or addresses
#   -Wformat -Werror=format-security   no format string that is not a literal
#   -z relro -z now            full RELRO: every symbol bound at start, then the relocated data
#                              made read-only
#   position-independent executable: GCC's default on Debian
#
# OSTREL_HARDENING (default ON) turns them off. The sanitizer builds never take them:
# AddressSanitizer does not intercept the C library's checked variants, so fortified calls would
# escape its own, finer checks.

option(OSTREL_HARDENING "Build the optimised configurations with Debian's hardening flags" ON)

if(OSTREL_HARDENING AND NOT OSTREL_SANITIZE)
    set(ostrel_hardened "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
    add_compile_options("$<${ostrel_hardened}:-U_FORTIFY_SOURCE>"
                        "$<${ostrel_hardened}:-D_FORTIFY_SOURCE=2>"
                        "$<${ostrel_hardened}:-fstack-protector-strong>"
                        "$<${ostrel_hardened}:-Wformat>"
                        "$<${ostrel_hardened}:-Werror=format-security>")
    add_link_options("$<${ostrel_hardened}:LINKER:-z,relro>"
                     "$<${ostrel_hardened}:LINKER:-z,now>")
endif()
