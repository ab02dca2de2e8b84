"""What the hostile end-to-end files share."""

MiB = 1 << 20
