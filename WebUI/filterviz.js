// The filter column's orb: high cut ring and bass spectrum.
import "./frames.js";
