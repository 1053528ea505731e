/*
 * Makes random version 4 UUIDs and formats them as text. The bytes come from getrandom, with
 * /dev/urandom as the fallback for whatever part is still unfilled, and the process aborts when
 * neither can deliver.
 */
#include "platform/uuid.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace quinvel {

namespace {

bool read_dev_urandom(std::uint8_t* out, std::size_t n)
{
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = ::read(fd, out + done, n - done);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    // Zero means end of file; stopping here keeps the loop from spinning, and the short count is
    // reported as failure.
    if (got <= 0) {
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return done == n;
}

} // namespace

void fill_random(std::uint8_t* out, std::size_t n)
{
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = ::getrandom(out + done, n - done, 0);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    // getrandom may return fewer bytes than asked, so the loop goes on from where it stopped.
    done += static_cast<std::size_t>(got);
  }
  if (done == n) {
    return;
  }
  // Kernels without getrandom still have the device. Ids made from anything weaker
  // could collide with a user's existing sessions, so without randomness we stop.
  if (!read_dev_urandom(out + done, n - done)) {
    std::abort();
  }
}

UuidBytes new_uuid_v4_bytes()
{
  UuidBytes b{};
  fill_random(b.data(), b.size());
  // The high half of byte 6 holds the version and the top two bits of byte 8 the variant: AB
  // becomes 4B, FF becomes BF. The other 122 bits stay random.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  return b;
}

std::string uuid_text(const UuidBytes& b)
{
  static constexpr char k_hex[] = "0123456789abcdef";
  std::string out;
  // 32 hex digits and four hyphens.
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      out += '-';
    }
    out += k_hex[b[i] >> 4];
    out += k_hex[b[i] & 0x0F];
  }
  return out;
}

std::string new_uuid_v4()
{
  return uuid_text(new_uuid_v4_bytes());
}

} // namespace quinvel
