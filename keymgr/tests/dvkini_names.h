// Forced into the management library's INI test so that it runs against this library's names.
#pragma once
#define IniReadString DvkIniReadString
#define IniReadInt DvkIniReadInt
#define IniWriteString DvkIniWriteString
#define IniGetLastErrMsg DvkIniGetLastErrMsg
#define IniGetVer DvkIniGetVer
#define IniSetMaxFileSize DvkIniSetMaxFileSize
