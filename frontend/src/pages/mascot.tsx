import '@/styles/mascot.css';
import { mountPage } from '@/lib/api';

function Page() {
  return <div data-page="mascot" />;
}

mountPage(<Page />);
