#pragma once
// The label that lets sandboxed processes of the user open a named object.
//
// This platform has no integrity labels: named objects are private to the user through the
// modes of their folders and files, which do the label's work.

namespace sentrava::platform {

// The kinds of object a label is set on, by the numbers callers use.
enum class SecuredObjectType : int {
  kernelObject = 6,  // events, mappings and processes
};

// Gives an object the low-integrity label; true when the object exists and is a kernel
// object (nothing else can carry the label).
bool setLowIntegrityLabel(const void* object, SecuredObjectType type);

}  // namespace sentrava::platform
