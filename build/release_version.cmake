# The release version of the launcher image and the packer; both carry it, and the packer
# refuses an image of another version.
set(ZEPRIL_RELEASE_VERSION "1.0.0")
