/* A library with the name of libVLC but only one of its entry points: the
   loader must refuse it. */
void* libvlc_new(int argc, const char* const* argv) {
  (void)argc;
  (void)argv;
  return 0;
}
