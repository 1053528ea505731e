#pragma once

namespace quinvel {

// A file-size limit (ulimit -f) must fail the write with EFBIG, so the command reports
// it and removes its temporary file, instead of the process dying mid-write.
void ignore_file_size_signal();

} // namespace quinvel
