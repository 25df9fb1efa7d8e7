// The shared builds are the static libraries "kms" and "kms_zq" linked whole; their exports are
// the list files next to this folder's CMakeLists.txt.
