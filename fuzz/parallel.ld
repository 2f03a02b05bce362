/* fuzz_parallel: the coverage counters on pages of their own, named by
   wox_fuzz_counters_start and _stop, so that the target can share them with
   the builds it runs in child processes. Added to the default script. */
SECTIONS {
  __sancov_cntrs ALIGN(4096) : {
    wox_fuzz_counters_start = .;
    *(__sancov_cntrs)
    wox_fuzz_counters_stop = .;
  }
  __sancov_pcs ALIGN(4096) : { *(__sancov_pcs) }
} INSERT AFTER .data;
