// The audio, keyring and other libraries that the window's first frame does not use, opened when
// the program first calls into them instead of by the dynamic loader before `main`.
//
// Linked, libcubeb, PulseAudio and libsecret bring some 25 libraries with them (the sound back
// ends, the codecs of libsndfile, GIO), all loaded and relocated before the window's first frame.
// Yet the stream library and the audio server are first called when start-up looks for the
// devices, after that frame; the keyring only where a session bus offers one (then before the
// frame, to read the stored keys); Boost's URL and JSON readers once start-up sets up the account
// service, after the frame; the JPEG reader only for the service's support image. Here each
// function the program calls from them is defined by a small entry of the program's own: its
// first call opens the library (once for all its functions), looks the function up and keeps its
// address; every call then jumps there with the caller's registers and stack untouched, so any
// signature, variadic ones included, passes through. The executable's link then takes nothing
// from these libraries and does not name them.
//
// Only the `velsor` executable is linked with these entries; the libraries and their tests call
// the real ones directly. A function the program starts calling that is missing from the lists
// below makes the link name its library again, which the program's tests catch.
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

// One library opened on first use. Any thread may call into it first.
struct Library {
  const char* file;
  std::once_flag opened;
  void* handle = nullptr;  // written once, under `opened`
};

Library cubeb_library{"libcubeb.so.0", {}, nullptr};
Library pulse_library{"libpulse.so.0", {}, nullptr};
Library secret_library{"libsecret-1.so.0", {}, nullptr};
Library gio_library{"libgio-2.0.so.0", {}, nullptr};
Library gobject_library{"libgobject-2.0.so.0", {}, nullptr};
Library jpeg_library{"libjpeg.so.62", {}, nullptr};
Library url_library{"libboost_url.so.1.81.0", {}, nullptr};
Library json_library{"libboost_json.so.1.81.0", {}, nullptr};

// A library the program cannot open ends it, as the dynamic loader would have at start, but with
// the library's name and the loader's reason.
[[noreturn]] void cannot_use(const char* file, const char* name) {
  const char* reason = dlerror();
  std::fprintf(stderr,
               "velsor: cannot use %s from %s: %s\n",
               name,
               file,
               reason != nullptr ? reason : "not found");
  std::fflush(stderr);
  std::abort();
}

}  // namespace

// One function of a library: `address` is null until its first call has looked it up. The entry
// reads `address` first, so it stays the first member.
struct VelsorLaterFunction {
  std::atomic<void*> address;
  const char* name;
  Library* library;
};
static_assert(sizeof(std::atomic<void*>) == sizeof(void*) &&
              std::atomic<void*>::is_always_lock_free);

// Called by an entry whose function has no address yet, on the calling thread; returns the
// function's address. The entry saved the caller's argument registers before the call.
extern "C" __attribute__((visibility("hidden"), used)) void* velsor_later_function_address(
    VelsorLaterFunction* function) {
  Library& library = *function->library;
  std::call_once(library.opened, [&] {
    // Into the process's global scope, as linked libraries are: a definition of the program's
    // own that wraps one of theirs finds it as the next one (RTLD_NEXT), and their functions
    // are bound on first call.
    library.handle = dlopen(library.file, RTLD_LAZY | RTLD_GLOBAL);
  });
  if (library.handle == nullptr) cannot_use(library.file, function->name);
  void* address = dlsym(library.handle, function->name);
  if (address == nullptr) cannot_use(library.file, function->name);
  // Invariant: once set, `address` never changes (a racing first call stores the same value).
  function->address.store(address, std::memory_order_release);
  return address;
}

// The common path of a first call: %r11 holds the function's record. The argument registers
// (six integer ones, eight vector ones and %al, the vector count of a variadic call) are kept
// across the look-up, the stack is restored as the caller left it, and the function is jumped
// to as if the caller had called it.
asm(R"(
    .text
    .p2align 4
    .type velsor_later_first_call, @function
velsor_later_first_call:
    push %rbp
    mov %rsp, %rbp
    sub $192, %rsp
    and $-16, %rsp
    mov %rdi, 0(%rsp)
    mov %rsi, 8(%rsp)
    mov %rdx, 16(%rsp)
    mov %rcx, 24(%rsp)
    mov %r8, 32(%rsp)
    mov %r9, 40(%rsp)
    mov %rax, 48(%rsp)
    movaps %xmm0, 64(%rsp)
    movaps %xmm1, 80(%rsp)
    movaps %xmm2, 96(%rsp)
    movaps %xmm3, 112(%rsp)
    movaps %xmm4, 128(%rsp)
    movaps %xmm5, 144(%rsp)
    movaps %xmm6, 160(%rsp)
    movaps %xmm7, 176(%rsp)
    mov %r11, %rdi
    call velsor_later_function_address
    mov %rax, %r11
    mov 0(%rsp), %rdi
    mov 8(%rsp), %rsi
    mov 16(%rsp), %rdx
    mov 24(%rsp), %rcx
    mov 32(%rsp), %r8
    mov 40(%rsp), %r9
    mov 48(%rsp), %rax
    movaps 64(%rsp), %xmm0
    movaps 80(%rsp), %xmm1
    movaps 96(%rsp), %xmm2
    movaps 112(%rsp), %xmm3
    movaps 128(%rsp), %xmm4
    movaps 144(%rsp), %xmm5
    movaps 160(%rsp), %xmm6
    movaps 176(%rsp), %xmm7
    mov %rbp, %rsp
    pop %rbp
    jmp *%r11
    .size velsor_later_first_call, .-velsor_later_first_call
)");

// Each function's record and entry. The entry has the function's own name, hidden, so that the
// program's calls bind to it at link time and nothing outside the executable sees it.
// clang-format off
#define VELSOR_LATER_FUNCTION(library, name)                                \
  extern "C" {                                                              \
  __attribute__((visibility("hidden"), used))                               \
  VelsorLaterFunction velsor_later_##name{nullptr, #name, &library};        \
  }                                                                         \
  asm(".text\n"                                                             \
      ".p2align 4\n"                                                        \
      ".globl " #name "\n"                                                  \
      ".hidden " #name "\n"                                                 \
      ".type " #name ", @function\n"                                        \
      #name ":\n"                                                           \
      "    mov velsor_later_" #name "(%rip), %r11\n"                        \
      "    test %r11, %r11\n"                                               \
      "    jz 1f\n"                                                         \
      "    jmp *%r11\n"                                                     \
      "1:  lea velsor_later_" #name "(%rip), %r11\n"                        \
      "    jmp velsor_later_first_call\n"                                   \
      ".size " #name ", .-" #name "\n");
// clang-format on

#define CUBEB(name) VELSOR_LATER_FUNCTION(cubeb_library, name)
CUBEB(cubeb_destroy)
CUBEB(cubeb_device_collection_destroy)
CUBEB(cubeb_enumerate_devices)
CUBEB(cubeb_get_backend_id)
CUBEB(cubeb_get_min_latency)
CUBEB(cubeb_get_preferred_sample_rate)
CUBEB(cubeb_init)
CUBEB(cubeb_stream_destroy)
CUBEB(cubeb_stream_device_destroy)
CUBEB(cubeb_stream_get_current_device)
CUBEB(cubeb_stream_get_latency)
CUBEB(cubeb_stream_init)
CUBEB(cubeb_stream_register_device_changed_callback)
CUBEB(cubeb_stream_start)
CUBEB(cubeb_stream_stop)

#define PULSE(name) VELSOR_LATER_FUNCTION(pulse_library, name)
PULSE(pa_context_connect)
PULSE(pa_context_disconnect)
PULSE(pa_context_errno)
PULSE(pa_context_get_module_info_list)
PULSE(pa_context_get_server_info)
PULSE(pa_context_get_sink_info_by_index)
PULSE(pa_context_get_sink_info_by_name)
PULSE(pa_context_get_sink_info_list)
PULSE(pa_context_get_sink_input_info)
PULSE(pa_context_get_sink_input_info_list)
PULSE(pa_context_get_source_info_by_index)
PULSE(pa_context_get_source_info_by_name)
PULSE(pa_context_get_source_info_list)
PULSE(pa_context_get_source_output_info_list)
PULSE(pa_context_get_state)
PULSE(pa_context_kill_sink_input)
PULSE(pa_context_kill_source_output)
PULSE(pa_context_load_module)
PULSE(pa_context_new)
PULSE(pa_context_rttime_new)
PULSE(pa_context_rttime_restart)
PULSE(pa_context_set_default_sink)
PULSE(pa_context_set_default_source)
PULSE(pa_context_set_state_callback)
PULSE(pa_context_set_subscribe_callback)
PULSE(pa_context_subscribe)
PULSE(pa_context_unload_module)
PULSE(pa_context_unref)
PULSE(pa_frame_size)
PULSE(pa_mainloop_dispatch)
PULSE(pa_mainloop_free)
PULSE(pa_mainloop_get_api)
PULSE(pa_mainloop_new)
PULSE(pa_mainloop_poll)
PULSE(pa_mainloop_prepare)
PULSE(pa_operation_cancel)
PULSE(pa_operation_get_state)
PULSE(pa_operation_unref)
PULSE(pa_proplist_gets)
PULSE(pa_rtclock_now)
PULSE(pa_sample_format_to_string)
PULSE(pa_sample_size)
PULSE(pa_sample_spec_equal)
PULSE(pa_sample_spec_snprint)
PULSE(pa_sample_spec_valid)
PULSE(pa_stream_connect_record)
PULSE(pa_stream_cork)
PULSE(pa_stream_disconnect)
PULSE(pa_stream_drop)
PULSE(pa_stream_get_sample_spec)
PULSE(pa_stream_get_state)
PULSE(pa_stream_new)
PULSE(pa_stream_peek)
PULSE(pa_stream_set_monitor_stream)
PULSE(pa_stream_set_read_callback)
PULSE(pa_stream_set_state_callback)
PULSE(pa_stream_unref)
PULSE(pa_strerror)
PULSE(pa_threaded_mainloop_free)
PULSE(pa_threaded_mainloop_get_api)
PULSE(pa_threaded_mainloop_lock)
PULSE(pa_threaded_mainloop_new)
PULSE(pa_threaded_mainloop_signal)
PULSE(pa_threaded_mainloop_start)
PULSE(pa_threaded_mainloop_stop)
PULSE(pa_threaded_mainloop_unlock)
PULSE(pa_threaded_mainloop_wait)
PULSE(pa_usec_to_bytes)

#define SECRET(name) VELSOR_LATER_FUNCTION(secret_library, name)
SECRET(secret_attributes_build)
SECRET(secret_collection_for_alias_sync)
SECRET(secret_collection_get_locked)
SECRET(secret_error_get_quark)
SECRET(secret_item_get_locked)
SECRET(secret_item_get_schema_name)
SECRET(secret_item_get_secret)
SECRET(secret_item_load_secret_sync)
SECRET(secret_service_clear_sync)
SECRET(secret_service_get_type)
SECRET(secret_service_open_sync)
SECRET(secret_service_search_sync)
SECRET(secret_service_store_sync)
SECRET(secret_service_unlock_sync)
SECRET(secret_value_get)
SECRET(secret_value_new)
SECRET(secret_value_unref)

VELSOR_LATER_FUNCTION(gio_library, g_bus_get_sync)
VELSOR_LATER_FUNCTION(gio_library, g_dbus_connection_call_sync)
VELSOR_LATER_FUNCTION(gio_library, g_dbus_connection_set_exit_on_close)
VELSOR_LATER_FUNCTION(gobject_library, g_object_unref)

// The support image's JPEG reader.
#define JPEG(name) VELSOR_LATER_FUNCTION(jpeg_library, name)
JPEG(jpeg_CreateDecompress)
JPEG(jpeg_destroy_decompress)
JPEG(jpeg_finish_decompress)
JPEG(jpeg_mem_src)
JPEG(jpeg_read_header)
JPEG(jpeg_read_scanlines)
JPEG(jpeg_start_decompress)
JPEG(jpeg_std_error)

// The account service's and the providers' URL and JSON readers (C++ functions, by their linked
// names).
#define URL(name) VELSOR_LATER_FUNCTION(url_library, name)
URL(_ZN5boost4urls18parse_absolute_uriENS_4core17basic_string_viewIcEE)
URL(_ZN5boost4urls6detail16params_iter_impl9incrementEv)
URL(_ZN5boost4urls8url_viewC1ERKNS0_13url_view_baseE)
URL(_ZN5boost4urls9parse_uriENS_4core17basic_string_viewIcEE)
URL(_ZNK5boost4urls11params_base3endEv)
URL(_ZNK5boost4urls11params_base5beginEv)
URL(_ZNK5boost4urls11params_base8iteratordeEv)
URL(_ZNK5boost4urls13url_view_base12encoded_hostEv)
URL(_ZNK5boost4urls13url_view_base12encoded_pathEv)
URL(_ZNK5boost4urls13url_view_base12encoded_userEv)
URL(_ZNK5boost4urls13url_view_base12has_fragmentEv)
URL(_ZNK5boost4urls13url_view_base12has_userinfoEv)
URL(_ZNK5boost4urls13url_view_base13encoded_queryEv)
URL(_ZNK5boost4urls13url_view_base14encoded_targetEv)
URL(_ZNK5boost4urls13url_view_base16encoded_fragmentEv)
URL(_ZNK5boost4urls13url_view_base16encoded_passwordEv)
URL(_ZNK5boost4urls13url_view_base20encoded_host_addressEv)
URL(_ZNK5boost4urls13url_view_base21encoded_host_and_portEv)
URL(_ZNK5boost4urls13url_view_base4portEv)
URL(_ZNK5boost4urls13url_view_base6paramsEv)
URL(_ZNK5boost4urls13url_view_base6schemeEv)
URL(_ZNK5boost4urls13url_view_base8has_portEv)
URL(_ZNK5boost4urls13url_view_base9has_queryEv)
URL(_ZNK5boost4urls15pct_string_view11decode_implERNS0_12string_token3argENS0_13encoding_optsE)

#define JSON(name) VELSOR_LATER_FUNCTION(json_library, name)
JSON(_ZN5boost4json15make_error_codeENS0_5errorE)
JSON(
    _ZN5boost4json5parseENS_4core17basic_string_viewIcEERNS_6system10error_codeENS0_11storage_ptrERKNS0_13parse_optionsE)
JSON(_ZN5boost4json5valueC1EOS1_)
JSON(_ZN5boost4json5valueD1Ev)
JSON(_ZN5boost4json6detail18throw_system_errorERKNS_6system10error_codeERKNS_15source_locationE)
JSON(_ZN5boost4json6detail22throw_invalid_argumentEPKcRKNS_15source_locationE)
JSON(_ZN5boost4json6detail5stack7reserveEm)
JSON(_ZN5boost4json6detail5stackD1Ev)
JSON(_ZN5boost4json6object11if_containsENS_4core17basic_string_viewIcEE)
JSON(_ZNK5boost4json5value12find_pointerENS_4core17basic_string_viewIcEERNS_6system10error_codeE)
JSON(_ZNK5boost4json6object11if_containsENS_4core17basic_string_viewIcEE)
JSON(_ZNK5boost4json6object8containsENS_4core17basic_string_viewIcEE)
