// The file, shortcut and process helpers the wizard uses.
#pragma once

#if __has_include("support/QRXUtilFiles.h")
#include "support/QRXUtilFiles.h"
#else
#include "wizard/UtilFilesStandIn.h"
#endif
