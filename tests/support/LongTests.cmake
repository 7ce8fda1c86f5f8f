# Read by CTest after the discovered tests: the longest single tests start first, so the suite's wall
# time is not their length added at the end.
set_tests_properties(
  EditorLifecycle.MemoryStaysFlatOverOpenCloseCycles
  ChannelStrip.AliasingFallsAsTheOversamplingFactorRises
  MultibandAllocation.FiveBandsAllocateNothingOnTheAudioThread
  ProcessorFrame.PrepareAndReleaseWhileBlocksRun
  PROPERTIES COST 100)
