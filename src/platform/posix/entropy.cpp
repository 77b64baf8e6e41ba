#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/plat_entropy.h"

crypto_status_t dev_entropy_urandom(void *, uint8_t *out, uint64_t n) {
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return CRYPTO_ERR_ENTROPY;
  uint64_t got = 0;
  while (got < n) {
    ssize_t r = read(fd, out + got, (size_t)(n - got));
    if (r > 0) {
      got += (uint64_t)r;
    } else if (r < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // error, or end of file before n bytes
    }
  }
  close(fd);
  return got == n ? CRYPTO_OK : CRYPTO_ERR_ENTROPY;
}
