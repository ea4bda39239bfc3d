#pragma once
// What every message read from any bytes must satisfy, shared by the .eml and .msg fuzzers.

#include <QByteArray>

namespace corvane::fuzz {

// Reads `bytes` as a message file and checks it: names are a single, cleaned component, the
// folder name of each e-mail is a safe last component, and every attachment either streams
// exactly as many bytes as its size says or fails with a reason. Aborts on a violation.
void check_message_bytes(const QByteArray &bytes);

} // namespace corvane::fuzz
