#pragma once

/// The system code page of the single-byte texts in tags (APE keys, ID3v1
/// fields). The start-up sets it from the system setting `AnsiCodePage`;
/// until then it is Windows-1252. Any thread; set it before the first tag
/// call.
void SetTagSystemCodePage(int codePage);
[[nodiscard]] int TagSystemCodePage();
