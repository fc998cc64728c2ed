#pragma once

// The fixed texts of the errors that the tool raises for its own checks, in one place: the
// programs raise them, and the tests and the fuzz harness recognise them by these names.

// A read past the end of the loaded bytes (std::out_of_range).
inline constexpr char BeyondEndOfStreamMessage[] = "trying to access data beyond end of memory stream";
// A section's tag is not the one its place calls for (std::runtime_error).
inline constexpr char BadSectionTagMessage[] = "Invalid signature in manifest data";
// A section body that does not decode, or is longer than a section may be (std::runtime_error).
inline constexpr char UndecodableSectionMessage[] = "Failed to deserialize protobuf message from manifest data";
// The end marker is not where the sections end (std::runtime_error).
inline constexpr char BadEndMarkerMessage[] = "Invalid EOF signature in manifest data";
// Bytes follow the end marker (std::runtime_error).
inline constexpr char TrailingBytesMessage[] = "Manifest data longer than expected";
// The payload's CRC-32 is not the one the metadata gives (std::runtime_error).
inline constexpr char PayloadCrcMismatchMessage[] = "Manifest payload CRC32 mismatch";
// The RSA signature does not verify (std::runtime_error).
inline constexpr char SignatureMismatchMessage[] = "Manifest data RSA signature mismatch";
// A file ends before its size said it would (std::range_error).
inline constexpr char UnexpectedEndOfFileMessage[] = "unexpected end of file";
// What every std::bad_alloc shows on the error line.
inline constexpr char BadAllocationMessage[] = "bad allocation";

// manifest-dump's usage text, printed when it is given no manifest.
inline constexpr char DumpUsageText[] = "Specify Orvex depot manifest file to dump.\n";

// manifest-verify cannot match names stored encrypted to files (std::runtime_error).
inline constexpr char EncryptedNamesMessage[] =
    "File names are stored encrypted in this manifest: they cannot be matched to files";

// manifest-build's refusals, each after the path it concerns.
inline constexpr char ChangedWhileReadMessage[] = "changed while it was read";
inline constexpr char NotFileFolderOrLinkMessage[] =
    "not a folder, a regular file or a symbolic link (a FIFO, a socket or a device), which a manifest cannot hold "
    "(--exclude leaves it out)";
inline constexpr char NameNotUtf8Message[] =
    "the name is not valid UTF-8, which a manifest's names must be (--exclude leaves it out)";
inline constexpr char NameCharacterMessage[] =
    "the name holds '\\', ':' or a control character, which no folder on Windows can hold (--exclude leaves it out)";
inline constexpr char NameDeviceMessage[] =
    "the name is a device's on Windows (CON, NUL, COM1...), which no folder on Windows can hold as a file "
    "(--exclude leaves it out)";
inline constexpr char InsideFolderMessage[] = "is inside the folder being built, which would list it";
inline constexpr char InsideStoreMessage[] = "is inside the store, where it could take a chunk's place";

// manifest-update: a manifest refused as a whole before FOLDER is touched (std::runtime_error, then ": NAME").
inline constexpr char UnsafeNameMessage[] = "unsafe name, nothing changed";
inline constexpr char SamePathMessage[] = "two entries name the same path, nothing changed";
inline constexpr char BelowFileMessage[] = "an entry lies below a file or link of another, nothing changed";

// Another run holds FOLDER's lock (std::runtime_error).
inline constexpr char FolderLockedMessage[] = "another manifest-update is working on this folder";

// What stands in an entry's place and keeps it from being made (reason "error").
inline constexpr char FolderInPlaceMessage[] = "a folder that is not empty stands in its place";

// manifest-verify --modes where files have no permission bits.
inline constexpr char ModesUnsupportedMessage[] =
    "--modes is not supported on Windows: its files have attributes, not permission bits";

// manifest-update on standard error: ready entries held back while others fail (after the count).
inline constexpr char HeldBackMessage[] = " not put in place, as other entries failed (--partial puts them)";
// ... and an item that --delete keeps (after "--delete keeps NAME: this run's WHAT").
inline constexpr char KeptInputMessage[] = " is there";
// An OLD manifest of another depot than NEW (std::runtime_error): "OLD is depot A, NEW is depot B".
inline constexpr char OtherDepotMessage[] = ", NEW is depot ";

// A file entry whose chunks do not tile it with SHA-1s (reason "cannot_build").
inline constexpr char CannotBuildMessage[] = "its chunks do not cover the file with SHA-1s";


// Key files given on the command line, each after the file's name (std::runtime_error).
inline constexpr char KeyFileTooLargeMessage[] = "too large for a key file";
inline constexpr char EncryptedPrivateKeyMessage[] = "the private key is encrypted; give it unencrypted";
inline constexpr char NotPemPrivateKeyMessage[] = "not a PEM RSA private key";
inline constexpr char InvalidPrivateKeyMessage[] = "not a valid RSA private key";
inline constexpr char InvalidPublicKeyMessage[] =
    "not an RSA public key of 1024 to 16384 bits (PEM or DER, SubjectPublicKeyInfo or PKCS #1)";
inline constexpr char PrivateKeyGivenMessage[] = "holds a private key; give the public key";

// A manifest without a signature where one is required (printed after the manifest's path).
inline constexpr char NotSignedMessage[] = "the manifest is not signed";

// Manifests and stores given as URLs (std::runtime_error, after the URL without a password).
inline constexpr char UrlNotFoundMessage[] = "not found on the server";
inline constexpr char ManifestDownloadTooLargeMessage[] =
    "the server sent more than the largest manifest the tools read (192 MiB of sections)";
