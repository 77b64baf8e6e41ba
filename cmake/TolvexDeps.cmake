# Third-party pieces come from the system (Debian packages) or, for the
# Windows cross build, from a prefix given with TOLVEX_WIN_DEPS_PREFIX.
# Each later dependency adds its lookup here so there is one place to see
# what the module links.
find_package(Threads REQUIRED)
