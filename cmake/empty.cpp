// libPellionVistrel.so is assembled from the engine libraries; this unit only anchors the target.
