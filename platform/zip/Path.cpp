// Placeholder until the path helpers land.
