// Move-only owners of COM resources: interface pointers, BSTRs, VARIANTs, CoTaskMem blocks.
#pragma once

#include "platform/win32/WindowsHeaders.h"

#include <oleauto.h>
#include <objbase.h>

#include <utility>

namespace scheduler::com {

// Holds one reference and releases it once. It takes over the reference that a call hands out and
// adds none of its own, so a raw pointer from Get must not be released by the caller.
template <typename Interface>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() { Reset(); }
  ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      Reset();
      pointer_ = std::exchange(other.pointer_, nullptr);
    }
    return *this;
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;

  Interface* Get() const { return pointer_; }
  Interface* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }
  // For an out-parameter; lets go of what was held first.
  Interface** Receive() {
    Reset();
    return &pointer_;
  }
  void** ReceiveVoid() { return reinterpret_cast<void**>(Receive()); }
  void Reset() {
    // The member is cleared before Release runs, so code reached from Release finds the owner
    // already empty.
    if (pointer_) std::exchange(pointer_, nullptr)->Release();
  }
  template <typename Other>
  HRESULT As(REFIID iid, ComPtr<Other>& out) const {
    // An empty owner reports E_POINTER and leaves out as it was. Otherwise QueryInterface adds the
    // reference that out then owns.
    if (!pointer_) return E_POINTER;
    return pointer_->QueryInterface(iid, out.ReceiveVoid());
  }

 private:
  Interface* pointer_ = nullptr;
};

class ScopedBstr {
 public:
  ScopedBstr() = default;
  explicit ScopedBstr(const WideString& text)
      : bstr_(SysAllocStringLen(platform::AsWide(text), static_cast<UINT>(text.size()))) {}
  ~ScopedBstr() { Reset(); }
  ScopedBstr(ScopedBstr&& other) noexcept : bstr_(std::exchange(other.bstr_, nullptr)) {}
  ScopedBstr& operator=(ScopedBstr&& other) noexcept {
    if (this != &other) {
      Reset();
      bstr_ = std::exchange(other.bstr_, nullptr);
    }
    return *this;
  }
  ScopedBstr(const ScopedBstr&) = delete;
  ScopedBstr& operator=(const ScopedBstr&) = delete;

  BSTR Get() const { return bstr_; }
  BSTR* Receive() {
    Reset();
    return &bstr_;
  }
  WideString Text() const {
    // Takes the length stored with the BSTR instead of searching for a terminator; a null BSTR
    // reads as empty text.
    return bstr_ ? WideString(reinterpret_cast<const char16_t*>(bstr_), SysStringLen(bstr_))
                 : WideString();
  }
  void Reset() {
    if (bstr_) SysFreeString(std::exchange(bstr_, nullptr));
  }

 private:
  BSTR bstr_ = nullptr;
};

// A default-made one is VT_EMPTY, which COM methods take as an argument left out. VariantClear
// frees whatever the type tag says is held, so the tag and the value must be set together.
class ScopedVariant {
 public:
  ScopedVariant() { VariantInit(&variant_); }
  ~ScopedVariant() { VariantClear(&variant_); }
  ScopedVariant(const ScopedVariant&) = delete;
  ScopedVariant& operator=(const ScopedVariant&) = delete;

  static ScopedVariant Int(LONG value) {
    ScopedVariant made;
    made.variant_.vt = VT_I4;
    made.variant_.lVal = value;
    return made;
  }
  // Takes ownership of a fresh BSTR copy of text.
  static ScopedVariant String(const WideString& text) {
    ScopedVariant made;
    made.variant_.vt = VT_BSTR;
    made.variant_.bstrVal =
        SysAllocStringLen(platform::AsWide(text), static_cast<UINT>(text.size()));
    return made;
  }
  ScopedVariant(ScopedVariant&& other) noexcept {
    // Copies the bits, BSTR pointer included, then marks the source VT_EMPTY so that the string is
    // freed once and not by both destructors.
    variant_ = other.variant_;
    VariantInit(&other.variant_);
  }
  const VARIANT& Get() const { return variant_; }

 private:
  VARIANT variant_;
};

// Frees the block itself but nothing that its elements point to; for an array of strings the
// caller frees the strings first. It can be neither copied nor moved, so the memory stays with the
// scope that received it.
template <typename T>
class ScopedCoMem {
 public:
  ScopedCoMem() = default;
  ~ScopedCoMem() { Reset(); }
  ScopedCoMem(const ScopedCoMem&) = delete;
  ScopedCoMem& operator=(const ScopedCoMem&) = delete;
  T* Get() const { return memory_; }
  T** Receive() {
    Reset();
    return &memory_;
  }
  void Reset() {
    if (memory_) CoTaskMemFree(std::exchange(memory_, nullptr));
  }

 private:
  T* memory_ = nullptr;
};

// This thread's initialisation of COM, matched by one CoUninitialize only when it
// succeeded: S_FALSE counts as success, RPC_E_CHANGED_MODE does not.
class ComMembership {
 public:
  HRESULT Joined(HRESULT hr) {
    joined_ = SUCCEEDED(hr);
    return hr;
  }
  void Leave() {
    if (joined_) CoUninitialize();
    // Clearing the flag makes a second Leave harmless: CoUninitialize is not called again for the
    // same Joined.
    joined_ = false;
  }

 private:
  bool joined_ = false;
};

}  // namespace scheduler::com
