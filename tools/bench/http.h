#pragma once
// cpp-httplib as Debian builds it (a shared library; its settings come from
// pkg-config), in one place.
#include <httplib.h>
