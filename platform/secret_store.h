#pragma once

#include <QByteArrayView>
#include <QString>

/// Protects secrets that our programs store in their own settings files (the
/// remote-export password) for the current user, where Windows had its
/// per-user data protection: AES-256-GCM under a random 256-bit key kept in
/// a key file that only the user can read (mode 0600 in a 0700 folder). The
/// key is made on first use and never leaves that file; the settings file
/// only ever holds the marked cipher text
///   "prot1:" + base64(nonce[12] | cipher text | tag[16]).
///
/// A damaged, foreign or tampered value never decrypts (the tag is checked),
/// and a key file that others could read or that another user owns is
/// refused rather than used. Secrets and keys are never logged.
///
/// Any thread: each call opens the key file itself, so one store may be
/// shared; creating the key is safe against a second process doing the same.
class TSecretStore {
public:
  /// keyFile: where the key lives; its folder is created (0700) when needed.
  explicit TSecretStore(QString keyFile);

  const QString& KeyFile() const noexcept { return FKeyFile; }

  /// Encrypts plain (UTF-8) bound to purpose (a fixed text naming what the
  /// secret is for, so a value cannot be moved to another setting). A fresh
  /// random nonce each call: the same plain text gives different results.
  /// False with errorText when the key cannot be made or read.
  [[nodiscard]] bool Protect(const QString& plain, QByteArrayView purpose, QString& stored,
                             QString& errorText) const;

  /// Decrypts a value made by Protect with the same purpose. False when the
  /// value is not marked, is damaged, was made under another key or for
  /// another purpose, or the key file cannot be read; plain is left alone.
  [[nodiscard]] bool Unprotect(const QString& stored, QByteArrayView purpose, QString& plain,
                               QString& errorText) const;

  /// True when the text carries the mark of a protected value.
  [[nodiscard]] static bool IsProtected(const QString& stored);

private:
  /// Reads the key, making it first when there is none. False with errorText.
  bool LoadKey(unsigned char (&key)[32], bool create, QString& errorText) const;

  const QString FKeyFile;
};

/// The user's key file: $XDG_CONFIG_HOME (~/.config) + "/Norvane/secret.key".
[[nodiscard]] QString DefaultSecretKeyFile();

/// The process-wide store on the user's key file (or the file a test set).
[[nodiscard]] const TSecretStore& UserSecretStore();
/// Points the process-wide store at another key file (tests); empty restores
/// the user's. Call before any other thread uses the store.
void SetUserSecretKeyFile(const QString& keyFile);
