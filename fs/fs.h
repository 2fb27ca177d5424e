#pragma once
// The fiscal storage link: the command table, frames, port and exchange, and
// the FS command set.
#include "fs/fs_commands.h"
#include "fs/fs_frames.h"
#include "fs/fs_link.h"
#include "fs/fs_records.h"
