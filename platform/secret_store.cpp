/*
 * Encrypts and decrypts short secrets with AES-256-GCM under a per-user key file. LoadKey is the
 * only path to the key: Protect may create it, Unprotect only reads it, and both wipe their stack
 * copy through TKeyWipe on every return. Protect packs nonce, cipher text and tag into one buffer
 * and binds purpose as authenticated data; Unprotect splits the same layout and lets the tag check
 * reject anything altered. A lazily built process-wide store, guarded by gStoreLock, serves
 * callers that name no key file.
 */
#include "platform/secret_store.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <memory>
#include <mutex>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace {

// Prefix of every stored value; Unprotect skips its length before base64 decoding.
constexpr QLatin1StringView kMark("prot1:");
constexpr int kKeyBytes = 32;
// These sizes fix the stored layout: n plain bytes decode to 12 + n + 16 bytes, so 28 is the
// shortest valid value.
constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;

struct TCipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using TCipherCtx = std::unique_ptr<EVP_CIPHER_CTX, TCipherCtxFree>;

/// Wipes the key from the stack whichever way the caller leaves.
struct TKeyWipe {
  unsigned char* Key;
  ~TKeyWipe() { OPENSSL_cleanse(Key, kKeyBytes); }
};

// Builds "what path: reason" from an errno value, with the path in native separators.
QString ErrnoText(const QString& what, const QString& path, int err) {
  return QStringLiteral("%1 %2: %3").arg(what, QDir::toNativeSeparators(path),
                                         QString::fromLocal8Bit(std::strerror(err)));
}

// Loops because write may store fewer bytes than asked; EINTR retries, any other error fails with
// errno left for the caller.
bool WriteAll(int fd, const unsigned char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// An end of file (read returning 0) before size bytes counts as failure.
bool ReadAll(int fd, unsigned char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::read(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::mutex gStoreLock;             // guards gStoreKeyFile and gStore
QString gStoreKeyFile;             // empty: the user's key file
std::unique_ptr<TSecretStore> gStore;

}  // namespace

TSecretStore::TSecretStore(QString keyFile) : FKeyFile(std::move(keyFile)) {}

bool TSecretStore::IsProtected(const QString& stored) { return stored.startsWith(kMark); }

// At most two passes: the first creates the key when it is missing and create is set, the second
// reads back whichever key ended up at the path. A file still missing after that ends at the final
// error.
bool TSecretStore::LoadKey(unsigned char (&key)[32], bool create, QString& errorText) const {
  const QByteArray path = QFile::encodeName(FKeyFile);
  for (int attempt = 0; attempt < 2; ++attempt) {
    // O_NOFOLLOW makes the open fail when the key file's own name is a symbolic link.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
      struct stat st{};
      bool ok = ::fstat(fd, &st) == 0;
      // A key that others can read or replace protects nothing: refuse it
      // rather than encrypt under it.
      if (ok && (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)) {
        ::close(fd);
        errorText = QStringLiteral("The key file %1 is not private to this user")
                        .arg(QDir::toNativeSeparators(FKeyFile));
        return false;
      }
      // Only exactly kKeyBytes is accepted; any other size is reported as damaged.
      ok = ok && st.st_size == kKeyBytes && ReadAll(fd, key, kKeyBytes);
      ::close(fd);
      if (!ok) {
        errorText = QStringLiteral("The key file %1 is damaged").arg(QDir::toNativeSeparators(FKeyFile));
        return false;
      }
      return true;
    }
    // Any error other than a missing file, or a missing file while only reading, is reported with
    // its errno.
    if (errno != ENOENT || !create) {
      errorText = ErrnoText(QStringLiteral("Cannot open the key file"), FKeyFile, errno);
      return false;
    }

    // Make the key in a private temporary file and link it into place: the
    // link fails when another process got there first, and nobody ever sees
    // a half-written key.
    const QString folder = QFileInfo(FKeyFile).absolutePath();
    if (!QDir().mkpath(folder)) {
      errorText = ErrnoText(QStringLiteral("Cannot create the folder"), folder, errno);
      return false;
    }
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    // The pid suffix keeps concurrent processes on separate temporary files; O_EXCL and 0600 make
    // it a new private file.
    const QByteArray temp = path + ".tmp" + QByteArray::number(::getpid());
    const int tfd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (tfd < 0) {
      errorText = ErrnoText(QStringLiteral("Cannot create the key file"), FKeyFile, errno);
      return false;
    }
    unsigned char fresh[kKeyBytes];
    TKeyWipe wipeFresh{fresh};
    const bool written = RAND_bytes(fresh, kKeyBytes) == 1 && WriteAll(tfd, fresh, kKeyBytes) &&
                         ::fsync(tfd) == 0;
    const int writeErr = errno;
    ::close(tfd);
    if (!written) {
      ::unlink(temp.constData());
      errorText = ErrnoText(QStringLiteral("Cannot write the key file"), FKeyFile, writeErr);
      return false;
    }
    // Unlike rename, link never replaces an existing key, so two processes creating at once both
    // end up with the first one's key.
    const int linked = ::link(temp.constData(), path.constData());
    const int linkErr = errno;
    ::unlink(temp.constData());
    if (linked != 0 && linkErr != EEXIST) {
      errorText = ErrnoText(QStringLiteral("Cannot create the key file"), FKeyFile, linkErr);
      return false;
    }
    // Either ours or the other process's key is in place now: read it back.
  }
  errorText = QStringLiteral("The key file %1 cannot be read").arg(QDir::toNativeSeparators(FKeyFile));
  return false;
}

bool TSecretStore::Protect(const QString& plain, QByteArrayView purpose, QString& stored,
                           QString& errorText) const {
  unsigned char key[kKeyBytes];
  TKeyWipe wipe{key};
  if (!LoadKey(key, /*create=*/true, errorText)) return false;

  QByteArray text = plain.toUtf8();
  // Layout: nonce, cipher text as long as the plain text, then the tag. Example: a 5-byte password
  // gives 12 + 5 + 16 = 33 bytes, 44 base64 characters.
  QByteArray out(kNonceBytes + text.size() + kTagBytes, Qt::Uninitialized);
  auto* nonce = reinterpret_cast<unsigned char*>(out.data());
  auto* cipher = nonce + kNonceBytes;
  auto* tag = cipher + text.size();
  bool ok = RAND_bytes(nonce, kNonceBytes) == 1;
  TCipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  ok = ok && ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key, nonce) == 1;
  // A null output buffer feeds purpose as additional authenticated data: covered by the tag, not
  // stored, so Unprotect must pass the same purpose.
  ok = ok && EVP_EncryptUpdate(ctx.get(), nullptr, &len,
                               reinterpret_cast<const unsigned char*>(purpose.data()),
                               static_cast<int>(purpose.size())) == 1;
  ok = ok && EVP_EncryptUpdate(ctx.get(), cipher, &len,
                               reinterpret_cast<const unsigned char*>(text.constData()),
                               static_cast<int>(text.size())) == 1;
  // GCM adds no bytes here; Final completes the tag, which must precede reading it.
  ok = ok && EVP_EncryptFinal_ex(ctx.get(), cipher + len, &len) == 1;
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, tag) == 1;
  OPENSSL_cleanse(text.data(), static_cast<size_t>(text.size()));
  if (!ok) {
    errorText = QStringLiteral("Encryption failed");
    return false;
  }
  stored = QString(kMark) + QString::fromLatin1(out.toBase64());
  return true;
}

bool TSecretStore::Unprotect(const QString& stored, QByteArrayView purpose, QString& plain,
                             QString& errorText) const {
  if (!IsProtected(stored)) {
    errorText = QStringLiteral("The value is not protected");
    return false;
  }
  // Strict decoding: a character outside base64 fails instead of being skipped.
  const auto decoded = QByteArray::fromBase64Encoding(stored.mid(kMark.size()).toLatin1(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
  // Exactly 28 bytes is an encrypted empty string.
  if (!decoded || (*decoded).size() < kNonceBytes + kTagBytes) {
    errorText = QStringLiteral("The protected value is damaged");
    return false;
  }
  unsigned char key[kKeyBytes];
  TKeyWipe wipe{key};
  // Never make a key to read a value: a fresh key could not decrypt it anyway.
  if (!LoadKey(key, /*create=*/false, errorText)) return false;

  const QByteArray& in = *decoded;
  const auto* nonce = reinterpret_cast<const unsigned char*>(in.constData());
  const auto* cipher = nonce + kNonceBytes;
  const int cipherLen = static_cast<int>(in.size()) - kNonceBytes - kTagBytes;
  QByteArray tag = in.right(kTagBytes);
  QByteArray text(cipherLen, Qt::Uninitialized);
  TCipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key, nonce) == 1;
  ok = ok && EVP_DecryptUpdate(ctx.get(), nullptr, &len,
                               reinterpret_cast<const unsigned char*>(purpose.data()),
                               static_cast<int>(purpose.size())) == 1;
  ok = ok && EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(text.data()), &len, cipher,
                               cipherLen) == 1;
  // The expected tag must be set before Final, which fails on a wrong key, another purpose or any
  // changed byte.
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1;
  int finalLen = 0;
  ok = ok && EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(text.data()) + len,
                                 &finalLen) == 1;
  // Partly decrypted bytes are wiped and plain is left untouched.
  if (!ok) {
    OPENSSL_cleanse(text.data(), static_cast<size_t>(text.size()));
    errorText = QStringLiteral("The protected value cannot be decrypted with this user's key");
    return false;
  }
  plain = QString::fromUtf8(text);
  OPENSSL_cleanse(text.data(), static_cast<size_t>(text.size()));
  return true;
}

QString DefaultSecretKeyFile() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/Norvane/secret.key");
}

// Built on first call from the file SetUserSecretKeyFile named, else the default; the reference
// lasts until SetUserSecretKeyFile resets the store.
const TSecretStore& UserSecretStore() {
  std::lock_guard<std::mutex> g(gStoreLock);
  if (!gStore) gStore = std::make_unique<TSecretStore>(gStoreKeyFile.isEmpty() ? DefaultSecretKeyFile()
                                                                              : gStoreKeyFile);
  return *gStore;
}

// Drops the store so the next UserSecretStore builds one on the new file.
void SetUserSecretKeyFile(const QString& keyFile) {
  std::lock_guard<std::mutex> g(gStoreLock);
  gStoreKeyFile = keyFile;
  gStore.reset();
}
