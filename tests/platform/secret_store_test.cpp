/*
 * Checks TSecretStore, which turns a secret into a protected text value bound to a purpose string,
 * and back, under a key file it creates when it first protects. The fixture's key path lies in a
 * subfolder that does not exist yet, so the store must make both the folder and the file private.
 * The failure cases check three things: Unprotect leaves the output untouched and fills the error,
 * a key others can read is refused, and reading never creates a key.
 */
#include "platform/secret_store.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>

#include "support/temp_dir.h"
#include "support/test_printers.h"

namespace {

constexpr char kPurpose[] = "test/Password";

class SecretStoreTest : public ::testing::Test {
protected:
  QString KeyFile() const { return FDir.File(QStringLiteral("keys/secret.key")); }

  // EXPECT rather than ASSERT lets the helper return a value; on failure the test goes on with
  // whatever stored holds.
  QString ProtectOk(const TSecretStore& store, const QString& plain) {
    QString stored, error;
    EXPECT_TRUE(store.Protect(plain, kPurpose, stored, error)) << error.toStdString();
    return stored;
  }

  TTestDir FDir;
};

TEST_F(SecretStoreTest, RoundTripUnderAPrivateKeyFile) {
  const TSecretStore store(KeyFile());
  // The accented character makes the round trip cover non-ASCII text.
  const QString secret = QStringLiteral("s3cr\u00e9t pass");
  const QString a = ProtectOk(store, secret);
  const QString b = ProtectOk(store, secret);

  EXPECT_TRUE(TSecretStore::IsProtected(a));
  EXPECT_FALSE(a.contains(QStringLiteral("s3cr")));
  EXPECT_NE(a, b) << "every value gets its own nonce";
  for (const QString& stored : {a, b}) {
    QString plain, error;
    ASSERT_TRUE(store.Unprotect(stored, kPurpose, plain, error)) << error.toStdString();
    EXPECT_EQ(plain, secret);
  }

  struct stat st{};
  ASSERT_EQ(::stat(QFile::encodeName(KeyFile()).constData(), &st), 0);
  // Owner read and write only, and a key of 32 bytes.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(KeyFile()).absolutePath()).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u) << "the key folder is private too";
}

TEST_F(SecretStoreTest, ValuesThatMustNotDecrypt) {
  const TSecretStore store(KeyFile());
  const QString good = ProtectOk(store, QStringLiteral("pw"));
  QString tampered = good;
  // Swaps one character near the end between A and B, so the tampered value always differs from
  // the good one in exactly one place.
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == u'A' ? u'B' : u'A';
  const TSecretStore otherKey(FDir.File(QStringLiteral("other.key")));
  const QString foreign = ProtectOk(otherKey, QStringLiteral("pw"));

  struct TCase {
    const char* Name;
    QString Stored;
    const char* Purpose;
  } cases[] = {
      {"plain text", QStringLiteral("pw"), kPurpose},
      {"other purpose", good, "test/Other"},
      {"tampered", tampered, kPurpose},
      {"other key", foreign, kPurpose},
      {"not base64", QStringLiteral("prot1:***"), kPurpose},
      {"too short", QStringLiteral("prot1:AAAA"), kPurpose},
  };
  for (const TCase& c : cases) {
    // Seeded so that a failed Unprotect can be seen to leave the output unchanged.
    QString plain = QStringLiteral("untouched"), error;
    EXPECT_FALSE(store.Unprotect(c.Stored, c.Purpose, plain, error)) << c.Name;
    EXPECT_EQ(plain, QStringLiteral("untouched")) << c.Name;
    EXPECT_FALSE(error.isEmpty()) << c.Name;
  }
}

TEST_F(SecretStoreTest, KeyOthersCanReadIsRefused) {
  const TSecretStore store(KeyFile());
  const QString stored = ProtectOk(store, QStringLiteral("pw"));
  // The mode is widened after the key exists, so the refusal comes from the permission check and
  // not from a missing key.
  ASSERT_EQ(::chmod(QFile::encodeName(KeyFile()).constData(), 0644), 0);

  QString out, error;
  EXPECT_FALSE(store.Protect(QStringLiteral("pw"), kPurpose, out, error));
  EXPECT_TRUE(error.contains(QStringLiteral("not private"))) << error.toStdString();
  QString plain;
  EXPECT_FALSE(store.Unprotect(stored, kPurpose, plain, error));
  EXPECT_TRUE(plain.isEmpty());
}

TEST_F(SecretStoreTest, ReadingNeverMakesAKey) {
  const TSecretStore maker(FDir.File(QStringLiteral("first.key")));
  const QString stored = ProtectOk(maker, QStringLiteral("pw"));
  const TSecretStore store(KeyFile());
  QString plain, error;
  // The value was made under another key, and this store's key file does not exist; the read must
  // fail without creating it.
  EXPECT_FALSE(store.Unprotect(stored, kPurpose, plain, error));
  EXPECT_FALSE(QFileInfo::exists(KeyFile()));
}

}  // namespace
