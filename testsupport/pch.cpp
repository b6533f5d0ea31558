// The precompiled GoogleTest header that every test executable reuses.
#include <gtest/gtest.h>
