// The engine column's orb: hero ring and source scene.
import "./frames.js";
