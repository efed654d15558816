// The helpers of the file and log command tests in one include.
#pragma once

#include "support/child_process.hpp"
#include "support/log_capture.hpp"
#include "support/reply.hpp"
#include "support/scratch_folder.hpp"
