// The icon factory and the icons that the main page and the overlay share, kept in one module
// that both pages load. Further icons of the main page come from the same factory.
export {
  ArrowRight,
  Check,
  Copy,
  LoaderCircle,
  Mic,
  TriangleAlert,
  X,
  createLucideIcon,
  type LucideIcon,
  type LucideProps,
} from 'lucide-react';
