// A file of one covrun layer: it includes a header that layer may use, then
// one from a layer it may not (above it, or its sibling), which must not be
// found. The build of this file is expected to fail on the second include.
#include ALLOWED_HEADER
#include FORBIDDEN_HEADER
