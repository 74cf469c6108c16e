/* A library that goes by libsamplerate's file name and has none of its functions: the media tests put it first
   on a process's library path to stand for a machine where the resampler cannot be loaded. */
int qv_fake_samplerate_marker(void)
{
    return 0;
}
